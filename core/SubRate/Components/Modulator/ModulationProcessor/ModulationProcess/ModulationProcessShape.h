#pragma once
#include "Object/StorableServerObject.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.pb.h"

namespace Orvane
{
/** "Modulation Process Shape Mode": 0 "Symmetric", 1 "Asymmetric", stored as the number. */
class ShapeModeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    explicit ShapeModeParameterDescriptor(const char* name);
};

/** The shape process (slot type 4), s = "Shape" (-100 ... 100 %): Symmetric bends odd in x, (1 + s) x - s x |x|;
    Asymmetric pushes toward +1 or -1, x + s / 2 (1 - x²); both keep the ends -1 and +1. Stored as
    ModulationProcessShape, the shape written twice (see Store). Threads: as ModulationProcessBase. */
class ModulationProcessShape
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessShape, ModulationProcessBase, false>
{
public:
    enum Mode
    {
        Symmetric = 0,
        Asymmetric = 1,
    };

    ModulationProcessShape(const char* name);
    ~ModulationProcessShape() override;

    FloatVectorBase Calculate(FloatVectorBase value, const ModulationSourceData* data,
                              ModulationProcessBaseSubRateParams* params, IntVectorBase mask) const override;

    /** The shape as a parameter in shape_signed_percent, and in original_shape_signed_percent as a plain float,
        negated in Symmetric mode. */
    void Store(VelkProtocolMessage::ModulationProcessShape& message) const override;
    /** Mode first; then shape_signed_percent when present (and the message is not the default one), else
        original_shape_signed_percent, negated again in Symmetric mode. */
    void Recall(const VelkProtocolMessage::ModulationProcessShape& message) override;

    static ShapeModeParameterDescriptor sParamDescShapeMode;

private:
    IntParameter mShape; // hundredths of a percent
    IntParameter mMode;
};
} // namespace Orvane
