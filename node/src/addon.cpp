// The Node package's addon: libdedive's calls as index.js uses them. Each call answers with
// what the library said, an error number and the system's error, and never throws for
// it: index.js makes the DediveErrors, with Node's codes. Arguments are checked there too;
// here a wrong type is a TypeError.

#include <napi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "dedive/sender.h"
#include "dedive/target.h"
#include "event_names.h"
#include "loop.h"
#include "sender_watch.h"

namespace {

// How long a wait for a target's end runs between two looks at its AbortSignal.
constexpr long wait_slice_ms = 20;

// An instance text from JavaScript: a string, or null and undefined for the bare names.
class Text {
 public:
  explicit Text(const Napi::Value& value)
      : present_(value.IsString()), value_(present_ ? value.As<Napi::String>().Utf8Value() : "") {}
  const char* c_str() const { return present_ ? value_.c_str() : nullptr; }

 private:
  bool present_;
  std::string value_;
};

bool is_text(const Napi::Value& value) {
  return value.IsString() || value.IsNull() || value.IsUndefined();
}

Napi::Value type_error(const Napi::Env& env, const char* message) {
  Napi::TypeError::New(env, message).ThrowAsJavaScriptException();
  return env.Undefined();
}

Napi::Array answer(const Napi::Env& env, dedive_error error, long system_error) {
  Napi::Array result = Napi::Array::New(env, 2);
  result.Set(0U, Napi::Number::New(env, error));
  result.Set(1U, Napi::Number::New(env, static_cast<double>(system_error)));
  return result;
}

dedive_scope scope_of(const Napi::Value& value) {
  return value.ToBoolean().Value() ? DEDIVE_SCOPE_GLOBAL : DEDIVE_SCOPE_SESSION;
}

// A target, its watch in the loop, and the JavaScript function that takes its requests.
struct Target {
  napi_env env = nullptr;
  dedive_target* target = nullptr;
  dedive_node::Loop* loop = nullptr;
  Napi::FunctionReference on_ready;
  std::unique_ptr<Napi::AsyncContext> context;
};

void ready(void* context) {
  auto* target = static_cast<Target*>(context);
  if (target->target == nullptr) {
    return;
  }
  // Node-API's own calls: a wrapper's would make an Error of a failure, which cannot be made
  // while a worker is being terminated.
  napi_env env = target->env;
  napi_handle_scope scope = nullptr;
  if (napi_open_handle_scope(env, &scope) != napi_ok) {
    return;
  }
  napi_value global = nullptr;
  napi_value result = nullptr;
  if (napi_get_global(env, &global) == napi_ok &&
      napi_make_callback(env, *target->context, global, target->on_ready.Value(), 0, nullptr,
                         &result) == napi_pending_exception) {
    // A listener's exception is the program's, as an uncaught one from any other callback;
    // a terminated worker's is no exception, and ends nothing more.
    napi_value error = nullptr;
    napi_valuetype type = napi_undefined;
    if (napi_get_and_clear_last_exception(env, &error) == napi_ok &&
        napi_typeof(env, error, &type) == napi_ok && type != napi_undefined) {
      napi_fatal_exception(env, error);
    }
  }
  napi_close_handle_scope(env, scope);
}

void close_target(Target* target);

void close_at_teardown(void* target) { close_target(static_cast<Target*>(target)); }

// The events go when the target is closed, when its environment ends (a worker's, or the
// process's), or when it is collected, whichever comes first. At the end of an environment
// the hook, made after the loop's thread-safe function, runs before that function is
// finalised, and so while the loop still stands.
void close_target(Target* target) {
  if (target->target == nullptr) {
    return;
  }
  dedive_node::stop_loop(target->loop);
  target->loop = nullptr;
  dedive_target_close(target->target);
  target->target = nullptr;
  target->on_ready.Reset();
  target->context.reset();
  napi_remove_env_cleanup_hook(target->env, close_at_teardown, target);
}

Target* target_of(const Napi::Value& value) {
  return value.IsExternal() ? value.As<Napi::External<Target>>().Data() : nullptr;
}

// listen(instance, global, posixMode, windowsSddl, onReady) -> [error, systemError, handle]
Napi::Value listen(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (info.Length() != 5 || !is_text(info[0]) || !info[2].IsNumber() || !is_text(info[3]) ||
      !info[4].IsFunction()) {
    return type_error(env, "listen(instance, global, posixMode, windowsSddl, onReady)");
  }
  const Text instance(info[0]);
  const Text sddl(info[3]);
  dedive_target_options options{};
  options.windows_sddl = sddl.c_str();
  options.posix_mode = info[2].As<Napi::Number>().Uint32Value();
  auto target = std::make_unique<Target>();
  long system_error = 0;
  const dedive_error error = dedive_target_create_in(instance.c_str(), scope_of(info[1]), &options,
                                                     &target->target, &system_error);
  Napi::Array result = answer(env, error, system_error);
  if (error != DEDIVE_OK) {
    return result;
  }
  target->env = env;
  target->on_ready = Napi::Persistent(info[4].As<Napi::Function>());
  target->context = std::make_unique<Napi::AsyncContext>(env, "dedive.Target");
  target->loop = dedive_node::start_loop(env, target->target, ready, target.get());
  if (target->loop == nullptr) {
    dedive_target_close(target->target);
    return answer(env, DEDIVE_ERROR_SYSTEM, 0);
  }
  napi_add_env_cleanup_hook(env, close_at_teardown, target.get());
  result.Set(2U, Napi::External<Target>::New(env, target.release(), [](Napi::Env, Target* data) {
               close_target(data);
               delete data;
             }));
  return result;
}

// take(handle) -> [error, request]: the pending request (0 for none), kill first.
Napi::Value take(const Napi::CallbackInfo& info) {
  Target* target = target_of(info[0]);
  if (target == nullptr) {
    return type_error(info.Env(), "take(handle)");
  }
  dedive_request request = DEDIVE_REQUEST_NONE;
  const dedive_error error = target->target == nullptr
                                 ? DEDIVE_ERROR_INVALID_ARGUMENT
                                 : dedive_target_take(target->target, &request);
  Napi::Array result = answer(info.Env(), error, 0);
  if (error == DEDIVE_ERROR_SYSTEM) {
    result.Set(1U, static_cast<double>(dedive_target_system_error(target->target)));
  }
  result.Set(2U, Napi::Number::New(info.Env(), request));
  return result;
}

// eventName(handle, request) -> the event's name, or null once closed.
Napi::Value event_name(const Napi::CallbackInfo& info) {
  Target* target = target_of(info[0]);
  if (target == nullptr || !info[1].IsNumber()) {
    return type_error(info.Env(), "eventName(handle, request)");
  }
  const auto request = static_cast<dedive_request>(info[1].As<Napi::Number>().Int32Value());
  const char* name =
      target->target == nullptr ? nullptr : dedive_target_event_name(target->target, request);
  return name == nullptr ? info.Env().Null() : Napi::String::New(info.Env(), name);
}

// setReferenced(handle, referenced)
Napi::Value set_referenced(const Napi::CallbackInfo& info) {
  Target* target = target_of(info[0]);
  if (target == nullptr) {
    return type_error(info.Env(), "setReferenced(handle, referenced)");
  }
  if (target->loop != nullptr) {
    dedive_node::set_referenced(target->loop, info[1].ToBoolean().Value());
  }
  return info.Env().Undefined();
}

// close(handle): safe twice.
Napi::Value close(const Napi::CallbackInfo& info) {
  Target* target = target_of(info[0]);
  if (target == nullptr) {
    return type_error(info.Env(), "close(handle)");
  }
  close_target(target);
  return info.Env().Undefined();
}

// send(request, instance, global, owner) -> [error, systemError]; owner null: anyone's.
Napi::Value send(const Napi::CallbackInfo& info) {
  if (!info[0].IsNumber() || !is_text(info[1]) || !is_text(info[3])) {
    return type_error(info.Env(), "send(request, instance, global, owner)");
  }
  const auto request = static_cast<dedive_request>(info[0].As<Napi::Number>().Int32Value());
  const Text instance(info[1]);
  const Text owner(info[3]);
  long system_error = 0;
  const dedive_error error =
      dedive_send_owned(request, instance.c_str(), scope_of(info[2]), owner.c_str(), &system_error);
  return answer(info.Env(), error, system_error);
}

// nameOf(request, instance, global) -> the event name a sender opens, or null.
Napi::Value name_of(const Napi::CallbackInfo& info) {
  if (!info[0].IsNumber() || !is_text(info[1])) {
    return type_error(info.Env(), "nameOf(request, instance, global)");
  }
  const Text instance(info[1]);
  dedive::EventName name;
  const char* prefix = info[2].ToBoolean().Value() ? dedive_node::global_prefix : "";
  if (!dedive::make_event_name(name, prefix, info[0].As<Napi::Number>().Int32Value(),
                               instance.c_str())) {
    return info.Env().Null();
  }
  return Napi::String::New(info.Env(), name);
}

// Waits for a target's end on the thread pool, in slices, so that its AbortSignal can end it;
// with stop, sends the kill request first, and watches the very event it set.
class EndWait : public Napi::AsyncWorker {
 public:
  EndWait(const Napi::Function& callback, const Napi::Value& instance, const Napi::Value& owner,
          dedive_scope scope, long timeout_ms, bool stop,
          std::shared_ptr<std::atomic<bool>> aborted)
      : Napi::AsyncWorker(callback, "dedive.waitForEnd"),
        instance_(instance),
        owner_(owner),
        scope_(scope),
        timeout_ms_(timeout_ms),
        stop_(stop),
        aborted_(std::move(aborted)) {}

  void Execute() override {
    const auto start = std::chrono::steady_clock::now();
    dedive_end_watch* watch = nullptr;
    error_ = dedive::open_sender_watch(instance_.c_str(), scope_, owner_.c_str(), stop_, &watch,
                                       &system_error_);
    while (error_ == DEDIVE_OK) {
      long slice = wait_slice_ms;
      bool last = false;
      if (timeout_ms_ >= 0) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        const long remaining = timeout_ms_ - static_cast<long>(waited.count());
        if (remaining <= slice) {
          slice = remaining > 0 ? remaining : 0;
          last = true;
        }
      }
      error_ = dedive_end_watch_wait(watch, slice, &system_error_);
      if (error_ == DEDIVE_ERROR_INTERRUPTED) {
        error_ = DEDIVE_OK;
      } else if (error_ == DEDIVE_ERROR_TIMED_OUT && !last) {
        if (aborted_->load()) {
          was_aborted_ = true;
          break;
        }
        error_ = DEDIVE_OK;
      } else {
        break;
      }
    }
    dedive_end_watch_close(watch);
  }

  void OnOK() override {
    const Napi::Env env = Env();
    Callback().Call({Napi::Number::New(env, error_),
                     Napi::Number::New(env, static_cast<double>(system_error_)),
                     Napi::Boolean::New(env, was_aborted_)});
  }

 private:
  Text instance_;
  Text owner_;
  dedive_scope scope_;
  long timeout_ms_;
  bool stop_;
  std::shared_ptr<std::atomic<bool>> aborted_;
  dedive_error error_ = DEDIVE_OK;
  long system_error_ = 0;
  bool was_aborted_ = false;
};

using AbortFlag = std::shared_ptr<std::atomic<bool>>;

// waitForEnd(instance, global, owner, timeoutMs, stop, callback) -> handle for abort(handle);
// callback(error, systemError, aborted). A negative time-out waits without end.
Napi::Value wait_for_end(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (info.Length() != 6 || !is_text(info[0]) || !is_text(info[2]) || !info[3].IsNumber() ||
      !info[5].IsFunction()) {
    return type_error(env, "waitForEnd(instance, global, owner, timeoutMs, stop, callback)");
  }
  const double timeout = info[3].As<Napi::Number>().DoubleValue();
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  auto* wait = new EndWait(info[5].As<Napi::Function>(), info[0], info[2], scope_of(info[1]),
                           timeout < 0 ? -1 : static_cast<long>(timeout),
                           info[4].ToBoolean().Value(), aborted);
  wait->Queue();
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): a worker deletes itself once done.
  return Napi::External<AbortFlag>::New(env, new AbortFlag(std::move(aborted)),
                                        [](Napi::Env, AbortFlag* flag) { delete flag; });
}

// abort(handle): the wait ends within a slice, its callback told that it was aborted.
Napi::Value abort_wait(const Napi::CallbackInfo& info) {
  if (!info[0].IsExternal()) {
    return type_error(info.Env(), "abort(handle)");
  }
  (*info[0].As<Napi::External<AbortFlag>>().Data())->store(true);
  return info.Env().Undefined();
}

// errorText(error) -> the library's text for it.
Napi::Value error_text(const Napi::CallbackInfo& info) {
  const auto error = static_cast<dedive_error>(info[0].ToNumber().Int32Value());
  return Napi::String::New(info.Env(), dedive_error_text(error));
}

Napi::Object initialise(Napi::Env env, Napi::Object exports) {
  const std::pair<const char*, Napi::Function::Callback> functions[] = {
      {"listen", listen},        {"take", take},
      {"eventName", event_name}, {"setReferenced", set_referenced},
      {"close", close},          {"send", send},
      {"nameOf", name_of},       {"waitForEnd", wait_for_end},
      {"abort", abort_wait},     {"errorText", error_text}};
  for (const auto& [name, function] : functions) {
    exports.Set(name, Napi::Function::New(env, function, name));
  }
  return exports;
}

}  // namespace

NODE_API_MODULE(dedive, initialise)
