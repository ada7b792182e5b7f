/*
 * Checks that creating an application context installs a default look whose sans-serif face is the
 * embedded typeface, by comparing typeface pointers and painted text. The contexts share state
 * through JUCE's global default look, so the order in which the test destroys them matters.
 */
#include "QuarvelLookAndFeel.h"
#include "QuarvelApplicationContext.h"

#include "PaintingTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
using namespace Testing;

class QuarvelLookAndFeelTest : public ::testing::Test
{
protected:
    // Declared first, so JUCE is running before the temporary home is made and until after it is
    // gone.
    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryHome home;
};

juce::Image DrawText(const juce::Font& font)
{
    return PaintImage(300, 60,
                      [&](juce::Graphics& g)
                      {
                          g.setColour(juce::Colours::white);
                          g.setFont(font);
                          g.drawText("Quarvel 1.2.4 Ag", 0, 0, 300, 60, juce::Justification::centred, false);
                      });
}
} // namespace

TEST_F(QuarvelLookAndFeelTest, ContextMakesEmbeddedRobotoTheDefaultSansSerifFaceAtEverySize)
{
    auto context = std::make_unique<QuarvelApplicationContext>();
    auto* look = dynamic_cast<QuarvelLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE(look, nullptr);

    auto roboto = context->appFont.getTypefacePtr();
    ASSERT_NE(roboto, nullptr);
    EXPECT_EQ(roboto->getName(), "Roboto");
    EXPECT_EQ(roboto->getStyle(), "Regular");

    for(const float height : {9.0f, 13.0f, 17.3f, 41.0f})
    {
        SCOPED_TRACE(height);
        const juce::Font defaultFace(height);
        // Compares pointers, not names: the default font must resolve to the very typeface object
        // that the context holds.
        EXPECT_EQ(defaultFace.getTypefacePtr(), roboto);
        EXPECT_TRUE(SameImages(DrawText(defaultFace), DrawText(juce::Font(roboto).withHeight(height))));
    }

    // A second context shares the typeface; the last one to go takes the look with it.
    auto second = std::make_unique<QuarvelApplicationContext>();
    EXPECT_EQ(second->appFont.getTypefacePtr(), roboto);
    second.reset();
    context.reset();
    // The cast gives null once the default look is of another type.
    EXPECT_EQ(dynamic_cast<QuarvelLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}
} // namespace Orvane::Common
