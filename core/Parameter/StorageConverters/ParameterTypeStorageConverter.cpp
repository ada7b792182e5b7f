/*
 * Defines the shared converter; constinit turns any need for run-time initialisation into a
 * compile error.
 */
#include "Parameter/StorageConverters/ParameterTypeStorageConverter.h"

namespace Orvane
{
constinit const ParameterTypeStorageConverter sParameterTypeStorageConverter;
} // namespace Orvane
