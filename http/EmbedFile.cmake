# Writes a C++ source that holds one file's bytes: cmake -DINPUT=.. -DOUTPUT=.. -P EmbedFile.cmake
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chars "${bytes}")
file(WRITE "${OUTPUT}.new"
    "// Made by http/EmbedFile.cmake from openapi.json; not edited by hand.\n"
    "#include \"OpenApiDocument.h\"\n\n"
    "namespace {\nconst char bytes[] = {${chars}};\n}\n\n"
    "std::string_view OpenApiDocument::Text() {\n    return {bytes, sizeof bytes};\n}\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
