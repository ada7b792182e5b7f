#pragma once
// Helpers for the tests of looks and widgets: painting into images, reading pixels and making mouse events.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Orvane::Common::Testing
{
// A transparent image of the given size with whatever draw paints into it.
inline juce::Image PaintImage(int width, int height, const std::function<void(juce::Graphics&)>& draw)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, width), juce::jmax(1, height), true);
    juce::Graphics g(image);
    draw(g);
    return image;
}

// The component and its children, painted as the screen would show them, on transparent ground.
inline juce::Image PaintComponent(juce::Component& component)
{
    return PaintImage(component.getWidth(), component.getHeight(),
                      [&component](juce::Graphics& g) { component.paintEntireComponent(g, true); });
}

// The build folder, where screenshots are kept for a look by eye: the nearest folder above the test program that
// holds CMakeCache.txt; none when there is none.
inline juce::File BuildFolder()
{
    auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    for(; !folder.isRoot(); folder = folder.getParentDirectory())
        if(folder.getChildFile("CMakeCache.txt").existsAsFile())
            return folder;
    return {};
}

inline juce::uint32 PixelAt(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getARGB();
}

inline bool SameImages(const juce::Image& a, const juce::Image& b)
{
    if(a.getBounds() != b.getBounds())
        return false;
    for(int y = 0; y < a.getHeight(); ++y)
        for(int x = 0; x < a.getWidth(); ++x)
            if(PixelAt(a, x, y) != PixelAt(b, x, y))
                return false;
    return true;
}

// The smallest rectangle holding every pixel for which test holds; empty when there is none.
inline juce::Rectangle<int> BoundsWhere(const juce::Image& image, const std::function<bool(juce::Colour)>& test)
{
    juce::Rectangle<int> found;
    bool any = false;
    for(int y = 0; y < image.getHeight(); ++y)
        for(int x = 0; x < image.getWidth(); ++x)
            if(test(image.getPixelAt(x, y)))
            {
                const juce::Rectangle<int> pixel(x, y, 1, 1);
                found = any ? found.getUnion(pixel) : pixel;
                any = true;
            }
    return found;
}

inline juce::Rectangle<int> BoundsOfColour(const juce::Image& image, juce::Colour colour)
{
    return BoundsWhere(image, [colour](juce::Colour c) { return c.getARGB() == colour.getARGB(); });
}

inline juce::Rectangle<int> DrawnBounds(const juce::Image& image)
{
    return BoundsWhere(image, [](juce::Colour c) { return c.getAlpha() != 0; });
}

inline int CountOfColour(const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    for(int y = 0; y < image.getHeight(); ++y)
        for(int x = 0; x < image.getWidth(); ++x)
            if(PixelAt(image, x, y) == colour.getARGB())
                ++count;
    return count;
}

// A mouse event on component at position, for a press that began at downPosition.
inline juce::MouseEvent MouseEventAt(juce::Component& component, juce::Point<float> position,
                                     juce::Point<float> downPosition, juce::ModifierKeys modifiers = {}, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                            now, downPosition, now, clicks, position != downPosition);
}
} // namespace Orvane::Common::Testing
