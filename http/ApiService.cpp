#include "ApiService.h"

HttpResponse ApiService::Handle(const HttpRequest& request, const std::optional<HttpCaller>&) {
    return problemResponse(404, "No such resource: " + request.path);
}
