// The program entry: the framework creates the one application object and runs it.
#include "QuarvelApplication.h"

START_JUCE_APPLICATION(Orvane::Common::QuarvelApplication)
