#pragma once
#include "TestInstrument/TestInstrument.h"

namespace TestInstrument
{

// What the stand-in reports as the user sample bank's memory unless a test answers otherwise.
inline constexpr int kDefaultUserSampleBankMemory = 64 * 1024 * 1024;

/** Gives the instrument the product's ProductService: every method answers RESULT_OK, and GetUserSampleBankMemory
    reports kDefaultUserSampleBankMemory. A test replaces single answers with SetHandler or SetTypedHandler. */
void InstallProductService(Instrument& instrument);

} // namespace TestInstrument
