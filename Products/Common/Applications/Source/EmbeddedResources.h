#pragma once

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
} // namespace Orvane::Common::EmbeddedResources
