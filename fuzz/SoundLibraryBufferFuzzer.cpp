// Stored objects sent as byte buffers, imported into a fresh library as the instrument's service does: the input
// is a list of frames, each a buffer. Whatever the buffers hold, the library and its folders must agree afterwards.
#include "SoundLibraryFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fuzz::FreshLibrary& fresh = *new Fuzz::FreshLibrary("buffer");
    Orvane::SoundLibrary& library = fresh.SetUp();
    const std::vector<std::string> frames = Fuzz::SplitFrames(data, size);
    for(size_t index = 0; index < frames.size(); ++index)
    {
        Orvane::SoundLibraryBase::ImportOption option;
        option.make_unique = index % 2 == 1;
        Orvane::SoundLibraryBase::ImportResult result;
        library.ImportFromBuffer(frames[index], option, result);
    }
    Fuzz::CheckLibraryConsistency(library);
    return 0;
}
