#pragma once
#include <google/protobuf/compiler/code_generator.h>

#include <string>

namespace rpcz::plugin
{
/** Writes <schema>.rpcz.h and <schema>.rpcz.cc with one client stub class, Service_Stub, per service of
    a schema: a synchronous form of each method that blocks until the reply or the deadline and raises
    rpcz::rpc_error unless the call ended OK, and an asynchronous form that completes through an rpc and
    a closure. Runs inside protoc. */
class rpcz_cpp_generator : public google::protobuf::compiler::CodeGenerator
{
public:
    bool Generate(const google::protobuf::FileDescriptor* file, const std::string& parameter,
                  google::protobuf::compiler::GeneratorContext* context, std::string* error) const override;

    uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }
};
} // namespace rpcz::plugin
