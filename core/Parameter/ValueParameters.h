#pragma once
#include "Parameter/ParameterBaseWithValue.h"

namespace Orvane
{
/** An int parameter that the user cannot modulate; a value of another kind stores 0. */
class ReadOnlyIntParameter : public ParameterBaseWithValue<int>
{
public:
    using ParameterBaseWithValue<int>::ParameterBaseWithValue;
    void SetParameterValueInternal(const ParameterValue& newValue) override;
};

/** A flag that is shown but not edited: true for a non-zero Int32. */
class ReadOnlyBoolParameter : public ParameterBaseWithValue<bool>
{
public:
    using ParameterBaseWithValue<bool>::ParameterBaseWithValue;
    void SetParameterValueInternal(const ParameterValue& newValue) override;
    bool IsValueEditable() const override; // false
};

/** A text parameter; a value that is not a text stores the empty text. */
class StringParameter : public ParameterBaseWithValue<std::string>
{
public:
    using ParameterBaseWithValue<std::string>::ParameterBaseWithValue;
    void SetParameterValueInternal(const ParameterValue& newValue) override;
};

/** The 64-bit id of another object; a value that is not Int64 stores 0. */
class ObjectIdParameter : public ParameterBaseWithValue<long long>
{
public:
    using ParameterBaseWithValue<long long>::ParameterBaseWithValue;
    void SetParameterValueInternal(const ParameterValue& newValue) override;
};

/** A UUID parameter; a value that is not a UUID stores the null UUID. */
class UuidParameter : public ParameterBaseWithValue<Poco::UUID>
{
public:
    using ParameterBaseWithValue<Poco::UUID>::ParameterBaseWithValue;
    void SetParameterValueInternal(const ParameterValue& newValue) override;
};
} // namespace Orvane
