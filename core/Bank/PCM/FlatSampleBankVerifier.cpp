/*
 * Checks a buffer in steps from cheap to costly before a bank is read in place. Size, address
 * alignment and identifier are tested first, and only then does the flatbuffers verifier walk the
 * tables. GetVerifiedBank returns a pointer into the caller's buffer, which must outlive its use.
 */
#include "Bank/PCM/FlatSampleBankVerifier.h"

#include <cstdint>
#include <cstring>

namespace Orvane
{
namespace
{
constexpr size_t identifierOffset = sizeof(flatbuffers::uoffset_t);
constexpr size_t identifierBytes = flatbuffers::kFileIdentifierLength;
constexpr size_t minimumBankBytes = identifierOffset + identifierBytes;
constexpr size_t bufferAlignment = sizeof(flatbuffers::uoffset_t);
} // namespace

bool FlatSampleBankVerifier::IsValidBank(const void* data, size_t size)
{
    // With at least 4 + 4 = 8 bytes, the root offset and identifier can be read and size - 1 below
    // cannot wrap.
    if(data == nullptr || size < minimumBankBytes)
        return false;
    // The verifier asserts on buffers of this size instead of refusing them.
    if(size >= FLATBUFFERS_MAX_BUFFER_SIZE)
        return false;
    if(reinterpret_cast<uintptr_t>(data) % bufferAlignment != 0)
        return false;

    const auto* bytes = static_cast<const uint8_t*>(data);
    if(std::memcmp(bytes + identifierOffset, VelkFlatSampleBank::BankIdentifier(), identifierBytes) != 0)
        return false;

    const flatbuffers::uoffset_t rootOffset = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(bytes);
    // In a 100-byte buffer, root offsets 1 to 98 go on to the verifier.
    if(rootOffset == 0 || rootOffset >= size - 1)
        return false;

    flatbuffers::Verifier::Options options;
    options.max_depth = maxDepth;
    options.max_tables = maxTables;
    options.check_alignment = true;
    flatbuffers::Verifier verifier(bytes, size, options);
    return VelkFlatSampleBank::VerifyBankBuffer(verifier);
}

const VelkFlatSampleBank::Bank* FlatSampleBankVerifier::GetVerifiedBank(const void* data, size_t size)
{
    if(!IsValidBank(data, size))
        return nullptr;
    return VelkFlatSampleBank::GetBank(data);
}
} // namespace Orvane
