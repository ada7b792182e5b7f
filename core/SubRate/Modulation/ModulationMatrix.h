#pragma once
#include "Object/ServerObject.h"
#include "Object/UndoableAction.h"
#include "Parameter/ObjectAlias.h"
#include "Parameter/ValueParameters.h"

#include <string>

namespace Orvane
{
class Modulation;
class ModulationContext;
class ModulationSourceSelector;

/** The modulation matrix of a modulation context: one row per routing of the context and one per registered source
    selector of a modulation process, named by their index ("0", "1", ...; ">2999" past 2999). A row shows its
    routing's target in "Modulation Target"; writing another target there moves the routing to that parameter as
    one undoable action. Rows point at what they show through aliases and go away with it, the rows behind them
    taking the freed indexes.
    Threads: control threads; the move pauses the sub-rate side while it runs. */
class ModulationMatrix : public ServerObject
{
public:
    /** A row: the "Modulation Target" selector, holding the id of the target parameter. */
    class Row : public ServerObject
    {
    public:
        /** The target of a row; a user edit moves the row's routing to the parameter the new id names. */
        class TargetSelector : public ObjectIdParameter
        {
        public:
            /** Moves a routing from one parameter to another, its intensity rescaled to the new intensity range;
                undo moves it back to its former position with its former intensity. Keeps paths, not objects. */
            class TargetChangeAction : public UndoableAction
            {
            public:
                TargetChangeAction(Context* context, std::string oldTargetPath, int modulationIndex,
                                   std::string newTargetPath);

                bool Perform() override;
                bool Undo() override;

            private:
                boost::intrusive_ptr<Object> Resolve(const std::string& path) const;

                Context* context;
                std::string oldTargetPath;
                int modulationIndex;
                ParameterValue savedIntensity;
                std::string newTargetPath;
                int newIndex = 0;
            };

            TargetSelector();
            ~TargetSelector() override;

            /** A user edit without undo history still moves the routing (through the default undo manager, which
                keeps nothing) instead of only storing the id. */
            void SetValue(const ParameterValue& value, ChangeType changeType) override;
            /** A TargetChangeAction for the routing of the row to the object newTargetId names. */
            UndoableAction* CreateValueChangeAction(const ParameterValue& newTargetId) override;
        };

        /** Unnamed; "Modulation Target" holds target's id under the context's target descriptor. */
        Row(const Object* target, ModulationContext* context, bool enabled);
        ~Row() override;

        /** The object the row stands for; null here. */
        virtual Object* GetModulationObject() const;

        TargetSelector& GetTargetSelector() { return targetSelector; }

    protected:
        /** Deletes this row from its matrix (Internal). The row is gone when this returns. */
        void DeleteFromMatrix();

        TargetSelector targetSelector;
    };

    /** The row of a routing: adds the alias "Modulation" of the routing and goes away with the routing. */
    class RowModulation : public Row, public Object::Listener
    {
    public:
        RowModulation(ServerObject* routing, const Object* target, ModulationContext* context, bool enabled);
        ~RowModulation() override;

        /** The routing the alias names in the current-object map; null when it is gone. */
        Object* GetModulationObject() const override;
        void ObjectDeleted(Object* object) override;

    protected:
        virtual void StopListening();

        ServerObject* routing;
        ObjectAlias modulationAlias;
    };

    /** The row of a Modulation; its valid targets follow the modulation's sources. */
    class RowDynamic : public RowModulation
    {
    public:
        explicit RowDynamic(Modulation* modulation);
        ~RowDynamic() override;

        void ObjectValueChanged(Object* object, ChangeType changeType) override;

    protected:
        void StopListening() override;

    private:
        Modulation* modulation;
    };

    /** The row of a source selector of a modulation process: the target shows the selector itself and is
        disabled; "Modulation" holds the alias "Source" of the selector. */
    class RowSource : public Row, public Object::Listener
    {
    public:
        RowSource(ModulationSourceSelector* selector, ModulationContext* context);
        ~RowSource() override;

        void ObjectDeleted(Object* object) override;

    private:
        ModulationSourceSelector* selector;
        ServerObject modulationGroup;
        ObjectAlias sourceAlias;
    };

    explicit ModulationMatrix(const char* name);
    /** Deletes all rows. */
    ~ModulationMatrix() override;

    /** Appends the row of a routing; called when a modulation is added to a parameter. */
    bool RegisterModulation(Modulation* modulation);
    /** Appends the row of a source selector of a modulation process. */
    bool RegisterSourceSelector(ModulationSourceSelector* selector, ModulationContext* context);

    /** Renames the rows behind the removed ones by their new index. */
    void HandleChildRemoved(int index, int count) override;

private:
    bool AppendRow(Row* row);
};
} // namespace Orvane
