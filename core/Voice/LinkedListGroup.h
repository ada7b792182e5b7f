#pragma once
#include "Util/LinkedList.h"

#include <array>
#include <cstddef>

namespace Orvane
{
/** N intrusive lists of elements of type T indexed by E, all through the same link of the element (the member
    pointer given at construction), so that an element is on at most one list of the group. Nothing allocates.
    Threads: as its owner. */
template <typename T, int N, typename E>
class LinkedListGroup
{
public:
    explicit LinkedListGroup(LinkedListLink<T> T::*linkMember) : link(linkMember) {}
    LinkedListGroup(const LinkedListGroup&) = delete;
    LinkedListGroup& operator=(const LinkedListGroup&) = delete;

    static constexpr int kNumLists = N;

    /** Takes the element out of whichever list holds it through the group's link, then appends it to list e. */
    void PushTail(T* element, E e)
    {
        Remove(element);
        lists[size_t(e)].PushTail(&(element->*link));
    }
    /** Takes the element out of the list that holds it through the group's link; nothing when on none. */
    void Remove(T* element)
    {
        LinkedListLink<T>& own = element->*link;
        if(own.list != nullptr)
            own.list->Remove(&own);
    }
    /** The list that holds the element through the group's link, as its index; -1 when none of this group's. */
    int IndexOf(const T* element) const
    {
        const LinkedList<T>* holder = (element->*link).list;
        for(int i = 0; i < N; ++i)
            if(holder == &lists[size_t(i)])
                return i;
        return -1;
    }

    LinkedList<T>& operator[](E e) { return lists[size_t(e)]; }
    const LinkedList<T>& operator[](E e) const { return lists[size_t(e)]; }

private:
    LinkedListLink<T> T::*link;
    std::array<LinkedList<T>, size_t(N)> lists;
};
} // namespace Orvane
