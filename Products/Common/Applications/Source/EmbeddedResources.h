#pragma once
#include <juce_core/juce_core.h>

/** Files compiled into the application as byte arrays at build time (the source is generated from the files
    by the build). Read-only data; any thread. */
namespace Orvane::Common::EmbeddedResources
{
// The Roboto Regular TrueType font (Debian's fonts-roboto-unhinted, Apache-2.0).
extern const unsigned char RobotoRegular_ttf[];
extern const int RobotoRegular_ttfSize;

// A 32 x 32 white down-pointing chevron on transparent ground, drawn as a mask in a chosen colour.
extern const unsigned char DownCaret_png[];
extern const int DownCaret_pngSize;

// The product logo of the about box, 756 x 193, and of the main window's header, 160 x 66: our own art.
extern const unsigned char Quarvellogomedium_png[];
extern const int Quarvellogomedium_pngSize;
extern const unsigned char QuarvelHeaderLogo_png[];
extern const int QuarvelHeaderLogo_pngSize;

// The embedded file of that name (the symbol above, for example "Quarvellogomedium_png") and its size; null
// and 0 for an unknown name.
const unsigned char* GetNamedResource(const juce::String& name, int& size);
} // namespace Orvane::Common::EmbeddedResources
