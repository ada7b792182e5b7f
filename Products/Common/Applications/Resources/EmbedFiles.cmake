# Writes a C++ source that holds files as byte arrays, run at build time:
#   cmake -DOUTPUT=<file.cpp> -DNAMESPACE=<namespace> -DFILES=<Symbol>=<path>|... -P EmbedFiles.cmake
# Each file becomes `const unsigned char Symbol[]` and `const int SymbolSize` in the namespace; a header
# declares them.
if(NOT OUTPUT OR NOT NAMESPACE OR NOT FILES)
    message(FATAL_ERROR "EmbedFiles.cmake needs OUTPUT, NAMESPACE and FILES")
endif()

string(REPLACE "|" ";" FILES "${FILES}")
set(source "// Generated from the files below at build time; do not edit.\n\nnamespace ${NAMESPACE}\n{\n")
foreach(entry IN LISTS FILES)
    string(FIND "${entry}" "=" separator)
    string(SUBSTRING "${entry}" 0 ${separator} symbol)
    math(EXPR pathStart "${separator} + 1")
    string(SUBSTRING "${entry}" ${pathStart} -1 path)
    file(SIZE "${path}" size)
    if(size EQUAL 0)
        message(FATAL_ERROR "EmbedFiles.cmake: ${path} is empty")
    endif()
    file(READ "${path}" bytes HEX)
    # Sixteen bytes to a line.
    string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])" "\\1\n" bytes "${bytes}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
    string(APPEND source "// ${path}\nextern const unsigned char ${symbol}[];\nconst unsigned char ${symbol}[] = {\n${bytes}};\n")
    string(APPEND source "extern const int ${symbol}Size;\nconst int ${symbol}Size = ${size};\n\n")
endforeach()
string(APPEND source "} // namespace ${NAMESPACE}\n")

# Rewritten only when the content changes, so an unchanged resource does not rebuild the library.
file(WRITE "${OUTPUT}.tmp" "${source}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
