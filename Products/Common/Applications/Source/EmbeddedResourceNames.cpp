/*
 * Finds embedded files by the text of their symbol name through a linear search of a small table,
 * handing out pointers to the compiled-in arrays without copying.
 */
#include "EmbeddedResources.h"

namespace Orvane::Common::EmbeddedResources
{
const unsigned char* GetNamedResource(const juce::String& name, int& size)
{
    struct Entry
    {
        const char* name;
        const unsigned char* data;
        const int& size;
    };
    // A newly embedded file is found by name only once it has a row here; the comparison is exact,
    // letter case included.
    const Entry entries[] = {
        {"RobotoRegular_ttf", RobotoRegular_ttf, RobotoRegular_ttfSize},
        {"DownCaret_png", DownCaret_png, DownCaret_pngSize},
        {"Quarvellogomedium_png", Quarvellogomedium_png, Quarvellogomedium_pngSize},
        {"QuarvelHeaderLogo_png", QuarvelHeaderLogo_png, QuarvelHeaderLogo_pngSize},
    };
    for(const auto& entry : entries)
    {
        if(name == entry.name)
        {
            size = entry.size;
            return entry.data;
        }
    }
    size = 0;
    return nullptr;
}
} // namespace Orvane::Common::EmbeddedResources
