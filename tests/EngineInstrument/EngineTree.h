#pragma once
#include "Database/DatabaseObject.h"
#include "Database/SoundList.pb.h"
#include "Object/Context.h"
#include "Object/ServerObject.h"
#include "Object/StorableServerObject.h"
#include "Object/UndoManager.h"
#include "Parameter/ValueParameters.h"
#include "SubRate/Components/PanOutput/PanOutput.h"
#include "Voice/Performance.h"

#include <mutex>
#include <string>
#include <vector>

namespace EngineInstrument
{
/** The unnamed root of the served tree: it gives its context and its undo manager to everything below it and
    sounds, so that user edits become undoable actions. */
class EngineRoot : public Orvane::ServerObject
{
public:
    EngineRoot(Orvane::Context* context, Orvane::UndoManager* undoManager);
    ~EngineRoot() override;

    Orvane::Context* GetContext() const override { return context; }
    Orvane::UndoManagerBase* GetUndoManager() const override { return undoManager; }
    bool IsSounding() const override { return true; }

private:
    Orvane::Context* context;
    Orvane::UndoManager* undoManager;
};

using StoredSoundListBase =
    Orvane::StorableServerObject<VelkProtocolMessage::SoundList, Orvane::DatabaseObject<Orvane::ServerObject>, true>;

/** A sound list bound to the sound table: its "Name" and "Note" (at most 8 characters) texts are stored in a
    SoundList message, with the link to the row it was copied from. It remembers the values its children suggest. */
class StoredSoundList : public StoredSoundListBase
{
public:
    explicit StoredSoundList(const char* name);
    ~StoredSoundList() override;

    const int32_t* GetAssociatedDatabaseTypes() const override;
    void Store(VelkProtocolMessage::SoundList& message) const override;
    void Recall(const VelkProtocolMessage::SoundList& message) override;
    void HandleChildValueSuggested(Orvane::Object* child, Orvane::ParameterValue& value) override;

    struct Suggestion
    {
        std::string child;
        std::string text;
    };
    std::vector<Suggestion> suggestions; // the engine instrument's lock guards it

    Orvane::StringParameter nameParameter;
    Orvane::StringParameter noteParameter;
};

/** The engine objects the instrument serves, built on construction:
    |Performance|Tracks|0 (a real performance with one instrument track and its parameters)
    |Output (a PanOutput: "Level", "Pan", "Mute", "Solo"), storable
    |Sound (a stored sound list bound to the sound library: "Name", "Note")
    All share one context and one undo manager. */
class EngineTree
{
public:
    EngineTree();
    ~EngineTree();

    Orvane::Context context;
    Orvane::UndoManager undoManager{30000, 30};
    EngineRoot root{&context, &undoManager};
    Orvane::Performance performance{&context};
    Orvane::PanOutput output{"Output", false};
    StoredSoundList sound{"Sound"};

    // The object of the id when it is the root or lies below it; else null.
    Orvane::Object* FindObject(uint64_t id) const;
    // The object of a full path ("|" or empty for the root); null when none has it.
    Orvane::Object* FindObjectByPath(const std::string& path) const;
    // Every object of the tree, the root first, parents before children.
    std::vector<Orvane::Object*> AllObjects() const;
};
} // namespace EngineInstrument
