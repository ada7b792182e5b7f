#pragma once
// A temporary folder for a test's files, removed with everything in it when the test ends.
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <stdexcept>

namespace Orvane::Common::Testing
{
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        char pattern[] = "/tmp/qfXXXXXX";
        const char* created = mkdtemp(pattern);
        if(created == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        folder = juce::File(juce::String(created));
    }

    ~TemporaryFolder()
    {
        // Only ever the folder made above, which lies in /tmp.
        if(folder.getFullPathName().startsWith("/tmp/qf") && folder.isDirectory())
            folder.deleteRecursively();
    }

    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    juce::File GetFolder() const { return folder; }
    juce::File GetFile(const juce::String& relativePath) const { return folder.getChildFile(relativePath); }

private:
    juce::File folder;
};
} // namespace Orvane::Common::Testing
