// The operations of SoundLibraryModelCalls.h on what happens to the library's database around its runs: ids a caller
// holds across a rebuild, and a new sound whose commit a lost database cannot tell. Built on
// SoundLibraryModelDamage.h.

#pragma once

#include "SoundLibraryModelDamage.h"

namespace
{
// The call byte that chooses these operations (no input kept before them chose it); the next byte picks one.
constexpr uint32_t libraryStatesByte = 245;

enum class LibraryState
{
    HeldIds,
    LostNewSound,
    Count
};
const char* const libraryStateNames[] = {"held-ids", "lost-new-sound"};

// ---------------------------------------------------------------------------------------------------------------
// Ids held across a rebuild

/** The ids of the library's rows read now, as a caller holds them; then the rows rebuilt (RebuildDatabase here, or
    the closed database damaged and set up, which rebuilds when it meets the damage); then the operation (a rename,
    tag, delete or export) picks its rows by the ids held: refused as a whole when they were given before the
    rebuild, or done on the very sounds they named when no rebuild came between; never on other sounds. */
bool RunHeldIds(const Operation& op, const DamagedSetUp& damage, Input& input)
{
    const Fuzz::LibrarySnapshot held = LibraryNow(input);
    input.checkedLibrary = held;
    if(damage.damage == Damage::None)
    {
        Operation rebuild;
        rebuild.kind = Kind::Rebuild;
        if(!RunHere(rebuild, input))
            return false;
    }
    else if(!RunDamagedSetUp(damage, input))
        return false;
    return RunHere(op, input, &held);
}

// ---------------------------------------------------------------------------------------------------------------
// Decoding

/** Reads and runs one of the operations above (the call byte libraryStatesByte read); false when the input's
    budget is spent. */
bool RunLibraryStateOperation(Reader& in, Input& input, const std::string& label, size_t start,
                              const std::function<void(const std::string&)>& keep)
{
    const auto state = static_cast<LibraryState>(in.Below(static_cast<uint32_t>(LibraryState::Count)));
    if(!OperationAllowed(libraryStateNames[static_cast<int>(state)]))
        return true;
    currentOperation = label + " (" + libraryStateNames[static_cast<int>(state)] + ")";
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "%s\n", currentOperation.c_str());
    static const char* const damages[] = {"rebuilt on request", "pages overwritten", "cut short", "removed"};
    switch(state)
    {
    case LibraryState::HeldIds:
    {
        DamagedSetUp damage;
        damage.damage = static_cast<Damage>(in.Below(4));
        damage.page = in.Byte();
        damage.tablePage =
            damage.damage == Damage::Pages && damage.page >= tablePageBytes && damage.page < tablePageBytesEnd;
        damage.count = 1 + in.Below(3);
        static const Kind requests[] = {Kind::Rename, Kind::Tag, Kind::Delete, Kind::Export};
        const Kind inner = requests[in.Below(4)];
        const Operation op = ReadOperation(in, inner, input);
        if(!Allowed(inner))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] +
                            " by the ids held, the database " + damages[static_cast<int>(damage.damage)] +
                            " at page byte " + std::to_string(damage.page);
        keep(in.Span(start, in.Position()));
        return RunHeldIds(op, damage, input);
    }
    default:
    {
        const uint32_t killByte = in.Byte();
        const KillPoint kill = killByte % 2 == 0
                                   ? KillPoint{KillPlace::Commit, 1 + static_cast<long>(killByte / 2 % 16)}
                                   : KillPoint{KillPlace::Placing, 1 + static_cast<long>(killByte / 2 % 3)};
        DamagedSetUp damage;
        damage.damage = static_cast<Damage>(1 + in.Below(3));
        damage.page = in.Byte();
        damage.tablePage =
            damage.damage == Damage::Pages && damage.page >= tablePageBytes && damage.page < tablePageBytesEnd;
        damage.count = 1 + in.Below(3);
        const bool save = in.Below(2) == 1;
        Operation op = ReadOperation(in, Kind::Buffer, input);
        if(save)
        {
            // An object's save writes a new row: a stored sound of a UUID without a row, its texts plain.
            op.kind = Kind::ObjectSave;
            op.makeUnique = false;
            const Source& sound = op.bufferSource;
            if(sound.uuid.empty() || input.model.rows.count(sound.uuid) != 0 || !sound.name.plain || !sound.tagsPlain ||
               HoldsSeparator(sound.tags))
                return true;
        }
        if(!Allowed(op.kind))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(op.kind)] + " killed " +
                            KillPointName(kill) + ", its database " + damages[static_cast<int>(damage.damage)];
        keep(in.Span(start, in.Position()));
        return RunDamagedAfterDuplicate(op, kill, damage, input);
    }
    }
}
} // namespace
