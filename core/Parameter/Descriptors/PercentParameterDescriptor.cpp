/*
 * Defines the shared percent descriptors at three resolutions and instantiates their base template
 * for each. Every resolution has a signed and an unsigned range, each with and without modulation.
 * The bounds are given in percent at all resolutions, and the base scales them to its own units.
 * The objects are built during static initialization in the order written here, so initializers in
 * other source files cannot count on them.
 */
#include "Parameter/Descriptors/PercentParameterDescriptor.h"

namespace Orvane
{
// All smoothed; the signed ones show "+" before positive values.
PercentParameterDescriptor PercentParameterDescriptor::SignedInstance("Percent Signed", -100, 100, true, true, true);
PercentParameterDescriptor PercentParameterDescriptor::UnsignedInstance("Percent Unsigned", 0, 100, false, true, true);
// Shares its name with the modulatable twin, so the name alone does not tell the two apart; the
// fifth argument does.
PercentParameterDescriptor PercentParameterDescriptor::SignedNonModulatableInstance("Percent Signed", -100, 100, true,
                                                                                    false, true);
PercentParameterDescriptor PercentParameterDescriptor::UnsignedNonModulatableInstance("Percent Unsigned", 0, 100, false,
                                                                                      false, true);

// 100 percent becomes 1000 units of a tenth here, so a value of 255 stands for 25.5 percent.
PercentTenthsParameterDescriptor PercentTenthsParameterDescriptor::SignedInstance("PercentTenths Signed", -100, 100,
                                                                                  true, true, true);
PercentTenthsParameterDescriptor PercentTenthsParameterDescriptor::UnsignedInstance("PercentTenths Unsigned", 0, 100,
                                                                                    false, true, true);
PercentTenthsParameterDescriptor PercentTenthsParameterDescriptor::SignedNonModulatableInstance("PercentTenths Signed",
                                                                                                -100, 100, true, false,
                                                                                                true);
PercentTenthsParameterDescriptor
    PercentTenthsParameterDescriptor::UnsignedNonModulatableInstance("PercentTenths Unsigned", 0, 100, false, false,
                                                                     true);

// At 100 units per percent the same bounds give -10000 to 10000, and 2550 stands for 25.5 percent.
PercentHundredthsParameterDescriptor PercentHundredthsParameterDescriptor::SignedInstance("PercentHundredths Signed",
                                                                                          -100, 100, true, true, true);
PercentHundredthsParameterDescriptor
    PercentHundredthsParameterDescriptor::UnsignedInstance("PercentHundredths Unsigned", 0, 100, false, true, true);
PercentHundredthsParameterDescriptor
    PercentHundredthsParameterDescriptor::SignedNonModulatableInstance("PercentHundredths Signed", -100, 100, true,
                                                                       false, true);
PercentHundredthsParameterDescriptor
    PercentHundredthsParameterDescriptor::UnsignedNonModulatableInstance("PercentHundredths Unsigned", 0, 100, false,
                                                                         false, true);

// Explicit instantiation compiles the template's members here for the three N in use, whether or
// not this file calls them.
template class PercentParameterDescriptorBase<1>;
template class PercentParameterDescriptorBase<10>;
template class PercentParameterDescriptorBase<100>;
} // namespace Orvane
