// protoc-gen-rpcz: the protoc plugin that writes the RPC layer's client stubs (--rpcz_out).
#include "rpcz_cpp_generator.h"

#include <google/protobuf/compiler/plugin.h>

int main(int argc, char* argv[])
{
    rpcz::plugin::rpcz_cpp_generator generator;
    return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
