#include "ApplicationBase.h"

namespace
{
// Applications started by these tests never ask the real update service: their checks go to a closed port on
// the loopback address unless a test names its own feed.
const bool updateFeedRedirected = []
{
    Orvane::Common::ApplicationBase::DefaultUpdateFeedBaseAddress() = "http://127.0.0.1:9";
    return true;
}();
} // namespace
