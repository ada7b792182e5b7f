// Runs a libFuzzer harness without libFuzzer: every file named on the command line, and every file below every
// folder named there, is given to the harness once, in name order. The ordinary build links each harness with this
// driver so that the tests replay the seed corpus and the inputs that once failed. A harness may check after each
// input that it still means what it was kept for (LLVMFuzzerReplayCheck): a false answer fails the replay.
// A first argument --part=K/N replays only every Nth input from the Kth on, so that a slow harness's replay can be
// spread over several tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) bool LLVMFuzzerReplayCheck(const char* inputPath);

namespace
{
bool CollectInputs(const std::filesystem::path& path, std::vector<std::filesystem::path>& inputs)
{
    std::error_code error;
    if(std::filesystem::is_regular_file(path, error))
    {
        inputs.push_back(path);
        return true;
    }
    if(!std::filesystem::is_directory(path, error))
    {
        std::fprintf(stderr, "no input file or folder: %s\n", path.c_str());
        return false;
    }
    std::vector<std::filesystem::path> found;
    for(std::filesystem::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        if(it->is_regular_file(error))
            found.push_back(it->path());
    if(error)
    {
        std::fprintf(stderr, "cannot list %s: %s\n", path.c_str(), error.message().c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if(LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);

    int first = 1;
    size_t part = 1, parts = 1;
    if(argc > 1 && std::strncmp(argv[1], "--part=", 7) == 0)
    {
        char* end = nullptr;
        part = std::strtoul(argv[1] + 7, &end, 10);
        if(*end == '/')
            parts = std::strtoul(end + 1, &end, 10);
        if(*end != '\0' || parts == 0 || part == 0 || part > parts)
        {
            std::fprintf(stderr, "not a part K/N with 1 <= K <= N: %s\n", argv[1]);
            return 2;
        }
        first = 2;
    }

    std::vector<std::filesystem::path> inputs;
    for(int index = first; index < argc; ++index)
        if(!CollectInputs(argv[index], inputs))
            return 2;
    if(parts > 1)
    {
        std::vector<std::filesystem::path> mine;
        for(size_t index = part - 1; index < inputs.size(); index += parts)
            mine.push_back(inputs[index]);
        inputs.swap(mine);
    }

    size_t failedChecks = 0;
    for(const std::filesystem::path& input : inputs)
    {
        std::ifstream in(input, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if(!in.good() && !in.eof())
        {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 2;
        }
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if(LLVMFuzzerReplayCheck != nullptr && !LLVMFuzzerReplayCheck(input.c_str()))
            ++failedChecks;
    }
    std::printf("replayed %zu inputs, %zu of which no longer mean what they were kept for\n", inputs.size(),
                failedChecks);
    return inputs.empty() || failedChecks != 0 ? 1 : 0;
}
