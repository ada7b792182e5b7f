/*
 * Compiles the set for both integer widths declared extern.
 */
#include "Util/SparseSet.h"

namespace Orvane
{
template class SparseSet<int32_t>;
template class SparseSet<int64_t>;
} // namespace Orvane
