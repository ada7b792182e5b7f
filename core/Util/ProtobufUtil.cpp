/*
 * Compiles the two CopySparseSet instances that the header declares extern, while ReadSparseSet
 * has none and is instantiated wherever it is called.
 */
#include "Util/ProtobufUtil.h"

namespace Orvane
{
template void ProtobufUtil::CopySparseSet<int32_t, int32_t>(const SparseSet<int32_t>&,
                                                            google::protobuf::RepeatedField<int32_t>*);
template void ProtobufUtil::CopySparseSet<int64_t, int64_t>(const SparseSet<int64_t>&,
                                                            google::protobuf::RepeatedField<int64_t>*);
} // namespace Orvane
