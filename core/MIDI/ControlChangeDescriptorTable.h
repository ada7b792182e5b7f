#pragma once
#include "Util/DeletedAtShutdown.h"

#include <array>
#include <cstdint>

namespace Orvane
{
/** What each of the 128 MIDI control changes reads before any message for it arrived: its initial value and the
    value its unipolar and bipolar controller sources report. Volume (7) and expression (11) start full, pan (10)
    and controllers 16 and 17 centred; the rest at 0.

    A process-wide singleton; immutable after construction, so any thread may read it. The first GetInstance() must
    happen before other threads use it. */
class ControlChangeDescriptorTable : public DeletedAtShutdown
{
public:
    struct ControlChangeDescriptor
    {
        uint8_t initialValue = 0;    // 0 ... 127
        float unipolarDefault = 0.f; // 0 ... 1
        float bipolarDefault = 0.f;  // -1 ... 1
    };

    /** The table, created on first use (null while it is being created). */
    static ControlChangeDescriptorTable* GetInstance();

    ~ControlChangeDescriptorTable() override;

    /** The entry of a controller 0 ... 127; the all-zero entry for any other number. */
    const ControlChangeDescriptor& GetDescriptor(int controller) const;

private:
    ControlChangeDescriptorTable();

    std::array<ControlChangeDescriptor, 128> descriptors{};
};
} // namespace Orvane
