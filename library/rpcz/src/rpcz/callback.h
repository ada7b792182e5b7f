/*
 * Packs a function or method call with its arguments into a heap object that can be run later, on
 * another thread, through the closure base. The new_callback and new_permanent_callback factories
 * pick a template class from the form of the call and pass a flag that decides who frees the
 * result. The arguments are fixed when the closure is made, so run() needs nothing from its
 * caller. There is no locking here: a permanent closure run on two threads at once calls its
 * target on both.
 */
#pragma once
#include <type_traits>

namespace rpcz
{
/** A callback without arguments. A one-shot closure deletes itself at the end of run(); a permanent one
    (new_permanent_callback) stays with its owner and may run again. Runs on whichever thread calls run(),
    for completions a broker worker. */
class closure
{
public:
    // Virtual because the owner of a permanent closure deletes it through a closure pointer.
    virtual ~closure() = default;
    // After this returns, a pointer to a one-shot closure dangles, so it must be run no more than
    // once.
    virtual void run() = 0;
};

namespace internal
{
// If the parameter is a reference type, Arg1 is too: the closure then stores a reference, and the
// referred object must live until the last run.
template <typename Arg1>
class function_closure_1 : public closure
{
public:
    typedef void (*function_type)(Arg1);
    function_closure_1(function_type function, Arg1 arg1, bool self_deleting)
        : function(function), arg1(arg1), self_deleting(self_deleting)
    {
    }
    void run() override
    {
        // Copied to the stack because the callback may itself delete a permanent closure; no
        // member is read after the call. A one-shot closure must not be deleted by its callback,
        // since the delete below would then be the second.
        const bool delete_after = self_deleting;
        function(arg1);
        if(delete_after)
            delete this;
    }

private:
    function_type function;
    Arg1 arg1;
    // True from new_callback, false from new_permanent_callback.
    bool self_deleting;
};

template <typename Arg1, typename Arg2, typename Arg3, typename Arg4>
class function_closure_4 : public closure
{
public:
    typedef void (*function_type)(Arg1, Arg2, Arg3, Arg4);
    function_closure_4(function_type function, Arg1 arg1, Arg2 arg2, Arg3 arg3, Arg4 arg4, bool self_deleting)
        : function(function), arg1(arg1), arg2(arg2), arg3(arg3), arg4(arg4), self_deleting(self_deleting)
    {
    }
    void run() override
    {
        // Read before the call for the same reason as in function_closure_1.
        const bool delete_after = self_deleting;
        function(arg1, arg2, arg3, arg4);
        if(delete_after)
            delete this;
    }

private:
    function_type function;
    Arg1 arg1;
    Arg2 arg2;
    Arg3 arg3;
    Arg4 arg4;
    bool self_deleting;
};

// Calls a method without arguments; a virtual method is dispatched on the object's real type.
template <typename Class>
class method_closure_0 : public closure
{
public:
    typedef void (Class::*method_type)();
    method_closure_0(Class* object, method_type method, bool self_deleting)
        : object(object), method(method), self_deleting(self_deleting)
    {
    }
    void run() override
    {
        const bool delete_after = self_deleting;
        (object->*method)();
        if(delete_after)
            delete this;
    }

private:
    // Not owned: the object must outlive the last run, and deleting the closure leaves it alone.
    Class* object;
    method_type method;
    bool self_deleting;
};

template <typename Class, typename Arg1>
class method_closure_1 : public closure
{
public:
    typedef void (Class::*method_type)(Arg1);
    method_closure_1(Class* object, method_type method, Arg1 arg1, bool self_deleting)
        : object(object), method(method), arg1(arg1), self_deleting(self_deleting)
    {
    }
    void run() override
    {
        // The flag lives on the stack, so a method that deletes its object and a permanent closure
        // held by that object leaves nothing to be read here.
        const bool delete_after = self_deleting;
        (object->*method)(arg1);
        if(delete_after)
            delete this;
    }

private:
    Class* object;
    method_type method;
    // Passed as an lvalue, not moved, so a permanent closure hands over the same value on its next
    // run.
    Arg1 arg1;
    bool self_deleting;
};

template <typename Class, typename Arg1, typename Arg2>
class method_closure_2 : public closure
{
public:
    typedef void (Class::*method_type)(Arg1, Arg2);
    method_closure_2(Class* object, method_type method, Arg1 arg1, Arg2 arg2, bool self_deleting)
        : object(object), method(method), arg1(arg1), arg2(arg2), self_deleting(self_deleting)
    {
    }
    void run() override
    {
        const bool delete_after = self_deleting;
        (object->*method)(arg1, arg2);
        if(delete_after)
            delete this;
    }

private:
    Class* object;
    method_type method;
    Arg1 arg1;
    Arg2 arg2;
    bool self_deleting;
};
} // namespace internal

// type_identity_t keeps the argument out of template deduction, so Arg1 comes from the function
// alone. For void f(long), new_callback(f, 5) gives Arg1 = long and converts the int 5; otherwise
// long and int would conflict and the call would not compile.
template <typename Arg1>
closure* new_callback(void (*function)(Arg1), std::type_identity_t<Arg1> arg1)
{
    return new internal::function_closure_1<Arg1>(function, arg1, true);
}

template <typename Arg1, typename Arg2, typename Arg3, typename Arg4>
closure* new_callback(void (*function)(Arg1, Arg2, Arg3, Arg4), std::type_identity_t<Arg1> arg1,
                      std::type_identity_t<Arg2> arg2, std::type_identity_t<Arg3> arg3, std::type_identity_t<Arg4> arg4)
{
    return new internal::function_closure_4<Arg1, Arg2, Arg3, Arg4>(function, arg1, arg2, arg3, arg4, true);
}

// Class is deduced from both arguments, which must agree: a Derived pointer with a method declared
// in Base needs a cast to Base first. Const methods do not match this signature.
template <typename Class>
closure* new_callback(Class* object, void (Class::*method)())
{
    return new internal::method_closure_0<Class>(object, method, true);
}

template <typename Class, typename Arg1>
closure* new_callback(Class* object, void (Class::*method)(Arg1), std::type_identity_t<Arg1> arg1)
{
    return new internal::method_closure_1<Class, Arg1>(object, method, arg1, true);
}

template <typename Class, typename Arg1, typename Arg2>
closure* new_callback(Class* object, void (Class::*method)(Arg1, Arg2), std::type_identity_t<Arg1> arg1,
                      std::type_identity_t<Arg2> arg2)
{
    return new internal::method_closure_2<Class, Arg1, Arg2>(object, method, arg1, arg2, true);
}

// The caller must delete the result, and not before its last run has ended.
template <typename Arg1>
closure* new_permanent_callback(void (*function)(Arg1), std::type_identity_t<Arg1> arg1)
{
    return new internal::function_closure_1<Arg1>(function, arg1, false);
}

template <typename Arg1, typename Arg2, typename Arg3, typename Arg4>
closure* new_permanent_callback(void (*function)(Arg1, Arg2, Arg3, Arg4), std::type_identity_t<Arg1> arg1,
                                std::type_identity_t<Arg2> arg2, std::type_identity_t<Arg3> arg3,
                                std::type_identity_t<Arg4> arg4)
{
    return new internal::function_closure_4<Arg1, Arg2, Arg3, Arg4>(function, arg1, arg2, arg3, arg4, false);
}

template <typename Class>
closure* new_permanent_callback(Class* object, void (Class::*method)())
{
    return new internal::method_closure_0<Class>(object, method, false);
}

template <typename Class, typename Arg1>
closure* new_permanent_callback(Class* object, void (Class::*method)(Arg1), std::type_identity_t<Arg1> arg1)
{
    return new internal::method_closure_1<Class, Arg1>(object, method, arg1, false);
}

// Takes the same arguments as the one-shot overload; the false passed below is what leaves
// deletion to the owner.
template <typename Class, typename Arg1, typename Arg2>
closure* new_permanent_callback(Class* object, void (Class::*method)(Arg1, Arg2), std::type_identity_t<Arg1> arg1,
                                std::type_identity_t<Arg2> arg2)
{
    return new internal::method_closure_2<Class, Arg1, Arg2>(object, method, arg1, arg2, false);
}
} // namespace rpcz
