#pragma once
#include <cstdint>

namespace Orvane
{
template <typename T>
class LinkedList;

/** The link that an element of an intrusive list embeds, one per list it can be on: the neighbours, the element
    itself and the list that holds it (null when on none). */
template <typename T>
struct LinkedListLink
{
    explicit LinkedListLink(T* owner = nullptr) : element(owner) {}

    LinkedListLink(const LinkedListLink&) = delete;
    LinkedListLink& operator=(const LinkedListLink&) = delete;

    bool IsInList() const { return list != nullptr; }

    LinkedListLink* next = nullptr;
    LinkedListLink* previous = nullptr;
    T* element;
    LinkedList<T>* list = nullptr;
};

/** An intrusive doubly linked list of elements of type T, through the links they embed: first, last and count.
    Nothing allocates. Not thread-safe: its owner says which thread uses it. */
template <typename T>
class LinkedList
{
public:
    using Link = LinkedListLink<T>;

    LinkedList() = default;
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;

    Link* GetFirst() const { return first; }
    Link* GetLast() const { return last; }
    int32_t GetCount() const { return count; }
    bool IsEmpty() const { return count == 0; }
    bool Contains(const Link* link) const { return link->list == this; }

    // Appends a link that is on no list.
    void PushTail(Link* link) { InsertBefore(link, nullptr); }

    // Inserts a link that is on no list before `position` (a link of this list), or at the end when it is null.
    void InsertBefore(Link* link, Link* position)
    {
        link->next = position;
        link->previous = position != nullptr ? position->previous : last;
        if(link->previous != nullptr)
            link->previous->next = link;
        else
            first = link;
        if(position != nullptr)
            position->previous = link;
        else
            last = link;
        link->list = this;
        ++count;
    }

    // Takes a link of this list out of it; a link on another list (or none) is left alone.
    void Remove(Link* link)
    {
        if(link->list != this)
            return;
        if(link->previous != nullptr)
            link->previous->next = link->next;
        else
            first = link->next;
        if(link->next != nullptr)
            link->next->previous = link->previous;
        else
            last = link->previous;
        link->next = link->previous = nullptr;
        link->list = nullptr;
        --count;
    }

    // Inserts a link that is on no list before the first element whose key is greater than or equal to its own (at
    // the end when there is none), so that a list kept this way ascends and a new element goes in front of its
    // equals. `key` maps an element (const T&) to its key; the new element's key is computed once.
    template <typename KeyFunction>
    void InsertSorted(Link* link, KeyFunction key)
    {
        const auto newKey = key(*link->element);
        Link* position = first;
        while(position != nullptr && key(*position->element) < newKey)
            position = position->next;
        InsertBefore(link, position);
    }

private:
    Link* first = nullptr;
    Link* last = nullptr;
    int32_t count = 0;
};
} // namespace Orvane
