#pragma once

#include "Parameter/ParameterDescriptor.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"

namespace Orvane
{
/** Maps ParameterDescriptor::ParameterType to the stored VelkProtocolMessage::ParameterDescriptor.Type and
    back; the two numberings differ from DatabaseUuidSelector on, and an unknown stored type reads as
    NumericInt. Stateless after construction; any thread. */
class ParameterTypeStorageConverter
    : public TableMappingStorageConverter<VelkProtocolMessage::ParameterDescriptor_Type,
                                          ParameterDescriptor::ParameterType, 9, ParameterDescriptor::NumericInt>
{
public:
    constexpr ParameterTypeStorageConverter()
        : TableMappingStorageConverter({
              VelkProtocolMessage::ParameterDescriptor::NUMERIC_INT,            // NumericInt
              VelkProtocolMessage::ParameterDescriptor::NUMERIC_FLOAT,          // NumericFloat
              VelkProtocolMessage::ParameterDescriptor::STRING,                 // String
              VelkProtocolMessage::ParameterDescriptor::STRING_LIST,            // StringList
              VelkProtocolMessage::ParameterDescriptor::TOGGLE,                 // Toggle
              VelkProtocolMessage::ParameterDescriptor::DATABASE_SELECTOR,      // DatabaseSelector
              VelkProtocolMessage::ParameterDescriptor::DATABASE_UUID_SELECTOR, // DatabaseUuidSelector
              VelkProtocolMessage::ParameterDescriptor::OBJECT_ALIAS,           // ObjectAlias
              VelkProtocolMessage::ParameterDescriptor::OBJECT_SELECTOR,        // ObjectSelector
          })
    {
    }
};

/** The process-wide instance; usable during static initialisation. */
extern const ParameterTypeStorageConverter sParameterTypeStorageConverter;
} // namespace Orvane
