#pragma once
#include "Object/ServerObject.h"

namespace Orvane
{
/** A group whose linked-value children constrain one another: before a child's value is stored the group may
    correct it, after it was stored the group may adjust the other children. While linking is disabled (during
    restores and recalls) the group leaves its children alone.
    Threads: as ServerObject; the flag is set and read on the control thread that edits the group. */
class LinkedValueGroup : public ServerObject
{
public:
    using ServerObject::ServerObject;

    /** May change newValue before it is stored in child; nothing here. */
    virtual void HandleChildLinkedValueAboutToChange(Object* child, ParameterValue& newValue);
    /** May adjust other children after child's value changed; nothing here. */
    virtual void HandleChildLinkedValueChanged(Object* child, ChangeType changeType);

    void HandleChildValueAboutToChange(Object* child, ParameterValue& newValue) override;
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;

    bool IsLinkingEnabled() const { return linkingEnabled; }
    void SetLinkingEnabled(bool enabled) { linkingEnabled = enabled; }

    /** Clears the linking for its lifetime and sets it again when it ends, also on an exception. */
    class LinkingDisabler
    {
    public:
        explicit LinkingDisabler(LinkedValueGroup& group) : group(group) { group.linkingEnabled = false; }
        ~LinkingDisabler() { group.linkingEnabled = true; }
        LinkingDisabler(const LinkingDisabler&) = delete;
        LinkingDisabler& operator=(const LinkingDisabler&) = delete;

    private:
        LinkedValueGroup& group;
    };

private:
    bool linkingEnabled = true;
};
} // namespace Orvane
