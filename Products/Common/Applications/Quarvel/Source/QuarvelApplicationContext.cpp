#include "QuarvelApplicationContext.h"

#include "EmbeddedResources.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "QuarvelLookAndFeel.h"

namespace Orvane::Common
{
QuarvelApplicationContext::QuarvelApplicationContext()
{
    // Made once and kept for the process: every later context shares the typeface.
    static const juce::Font RobotoRegular(juce::Typeface::createSystemTypefaceFor(
        EmbeddedResources::RobotoRegular_ttf, (size_t) EmbeddedResources::RobotoRegular_ttfSize));
    InstallLookAndFeel(std::make_unique<QuarvelLookAndFeel>(), RobotoRegular);
    client = std::make_unique<Orvane::CommonProduct::CommonProductClient>();

    // The names of rows 3 to 8 are placeholders of our own; no name begins with another, so every row can match.
    acceptableConnections.add({"Velk Corvelle", "p52467", "2.0.0"});
    acceptableConnections.add({"Velk Ostrel", "p53482", "1.1.0"});
    acceptableConnections.add({"Velk Brenna", "p53482", "3.0.10"});
    acceptableConnections.add({"Velk Caddis", "p53482", "3.0.10"});
    acceptableConnections.add({"Velk Dunmore", "p53482", "3.0.10"});
    acceptableConnections.add({"Velk Elvane", "p52467", "3.0.9"});
    acceptableConnections.add({"Velk Fennick", "p52467", "3.0.9"});
    acceptableConnections.add({"Velk Garrow", "p52467", "3.0.9"});
}

juce::String QuarvelApplicationContext::GetProductName() const
{
    return "Quarvel";
}

juce::String QuarvelApplicationContext::GetLogoImageResourceName() const
{
    return "Quarvellogomedium_png";
}

juce::StringArray QuarvelApplicationContext::GetAllFileExtensions() const
{
    return {"velkbank", "velkmultisample"};
}
} // namespace Orvane::Common
