/*
 * Chooses the parent folder for temporary bank folders and clears old ones from it. RemoveStale
 * deletes a directory entry only after its name, type, owner and age have all passed, and goes on
 * to the next entry when one cannot be removed.
 */
#include "TemporaryBankFolders.h"

#include "ApplicationContext.h"

#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane::Common
{
namespace
{
constexpr time_t staleSeconds = 3600;

bool IsBankFolderName(const std::string& name)
{
    // One to eight hexadecimal digits must follow the prefix: "temp_1f" passes, while "temp_" and
    // "temp_123456789" do not.
    const std::string prefix = "temp_";
    if(name.size() <= prefix.size() || name.size() > prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for(size_t at = prefix.size(); at < name.size(); ++at)
        if(!std::isxdigit(static_cast<unsigned char>(name[at])))
            return false;
    return true;
}
} // namespace

juce::File TemporaryBankFolders::GetParent(ApplicationContext* context)
{
    const juce::File systemTemporaryFolder = juce::File::getSpecialLocation(juce::File::tempDirectory);
    if(context == nullptr || context->properties == nullptr)
        return systemTemporaryFolder;
    const juce::String setting =
        context->GetSettings().getValue("TempBankCreationFolder", systemTemporaryFolder.getFullPathName());
    return juce::File::isAbsolutePath(setting) ? juce::File(setting) : systemTemporaryFolder;
}

int TemporaryBankFolders::RemoveStale(const juce::File& parent)
{
    int removed = 0;
    const time_t now = ::time(nullptr);
    std::error_code error;
    std::filesystem::directory_iterator entries(parent.getFullPathName().toStdString(),
                                                std::filesystem::directory_options::skip_permission_denied, error);
    // A parent that cannot be opened sets error, so the loop never starts and the result is 0.
    for(auto entry = entries; !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
    {
        const std::filesystem::path path = entry->path();
        if(!IsBankFolderName(path.filename().string()))
            continue;
        struct stat info;
        // lstat looks at a link itself, so a link to a directory fails S_ISDIR. A folder changed
        // exactly 3600 seconds ago is still kept.
        if(::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
           now - info.st_mtime <= staleSeconds)
            continue;
        // remove_all removes links inside the folder, never what they point to.
        std::error_code removeError;
        std::filesystem::remove_all(path, removeError);
        if(!removeError)
            ++removed;
    }
    return removed;
}
} // namespace Orvane::Common
