#pragma once
#include <juce_core/juce_core.h>

namespace Orvane::Common
{
class ApplicationContext;

/** Where the bank thread makes its temporary "temp_" folders, and the clean-up of the ones an interrupted export
    or transfer left behind. Message thread. */
class TemporaryBankFolders
{
public:
    TemporaryBankFolders() = delete;

    /** The folder of the setting "TempBankCreationFolder" when it holds an absolute path, else the system's
        temporary folder. context may be null. */
    static juce::File GetParent(ApplicationContext* context);

    /** Removes, with everything in them, the folders of parent that the bank thread made and no run still uses:
        named "temp_" and up to 8 hexadecimal digits, owned by this user, not links, unchanged for more than an
        hour. Returns how many it removed. */
    static int RemoveStale(const juce::File& parent);
};
} // namespace Orvane::Common
