#pragma once

#include "Database/SoundDatabase.pb.h"

#include <map>
#include <string>
#include <vector>

namespace Orvane::CommonProduct
{
/** The product's fixed catalogue of the kinds of stored object in the instrument's library: for each kind (keyed
    0 to 11) its names, settings and sound-database data type, and for most kinds the categories a user can give an
    item, some with sub-categories. Built whole by the constructor and never changed afterwards, so any thread may
    read it. All texts are constants of the program. */
class StorageTypes
{
public:
    enum Key
    {
        SetListKey = 0,
        SetListSlotKey = 1,
        PerformanceKey = 2,
        ProgramKey = 3,
        EffectKey = 4,
        ScaleKey = 5,
        MultiSampleKey = 6,
        MasterLaneKey = 7,
        TimingLaneKey = 8,
        PitchLaneKey = 9,
        ShapeLaneKey = 10,
        StepSeqLaneKey = 11
    };

    struct TypeInfo
    {
        const char* displayName;
        const char* shortName;
        const char* typeName;
        int32_t firstSetting;  // 0 or 1
        int32_t secondSetting; // 0, 1 or 2
        int32_t thirdSetting;  // 0 or 1
        VelkProtocolMessage::SoundDatabase::DataType dataType;
        const char* additionalType; // null when the kind has none
    };

    struct TypeCategories
    {
        std::vector<const char*> categories;                           // in their fixed order
        std::map<std::string, std::vector<const char*>> subCategories; // category -> its sub-categories
    };

    StorageTypes();

    /** The categories of the kind, valid while this object lives; null for a kind without any. */
    const TypeCategories* GetCategories(int key) const;

    std::map<int, TypeInfo> typeInfo;

private:
    std::map<int, TypeCategories> categories;
};
} // namespace Orvane::CommonProduct
