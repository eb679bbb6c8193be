#pragma once
// One pending answer to the page: the web view's reply handle, answered once from any thread
// through the main-thread queue.
#include <atomic>
#include <memory>
#include <string>

#include "app/invocation.hpp"
#include "shell/main_queue.hpp"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace dupliscope {

class PageReply {
  public:
    // Main thread only: takes references on `reply` and `context`.
    PageReply(MainQueue& queue, WebKitScriptMessageReply* reply, JSCContext* context);
    // A reply that was never answered is answered with an error, so the page's call settles.
    ~PageReply();
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;

    // The first answer wins; later ones are ignored. Any thread.
    void resolve(std::string json_text);
    void reject(std::string error_text);
    bool answered() const { return answered_; }

  private:
    void send(bool ok, std::string text);

    MainQueue& queue_;
    std::atomic<bool> answered_{false};
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// The dispatcher's view of a reply. The shell keeps its own handle on the same PageReply, so it
// can still answer when the dispatcher releases an invocation unanswered.
class PageResponder : public Responder {
  public:
    explicit PageResponder(std::shared_ptr<PageReply> reply) : reply_(std::move(reply)) {}
    void resolve(std::string json_text) override { reply_->resolve(std::move(json_text)); }
    void reject(std::string error_text) override { reply_->reject(std::move(error_text)); }

  private:
    std::shared_ptr<PageReply> reply_;
};

}  // namespace dupliscope
