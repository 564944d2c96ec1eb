#pragma once
// Thread-safety: any thread (constant data).

#include <string_view>

// The API's OpenAPI document (http/openapi.json), built into the program: the description
// always matches the routes of the binary that serves it, and no file beside the program can be
// missing or out of date.
class OpenApiDocument {
public:
    static std::string_view Text();
};
