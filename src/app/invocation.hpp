#pragma once
// One call from the page: the command name, its arguments and the responder through which
// exactly one answer goes back.
#include <memory>
#include <string>

#include "engine/core/json.hpp"

namespace dupliscope {

class Responder {
public:
    virtual ~Responder() = default;
    // `json_text` is the answer serialized as compact JSON.
    virtual void resolve(std::string json_text) = 0;
    virtual void reject(std::string error_text) = 0;
};

struct Invocation {
    std::string command;
    Json args;
    std::unique_ptr<Responder> responder;
};

}  // namespace dupliscope
