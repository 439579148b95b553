#pragma once
// The command line's flows as C++ coroutines: a flow reads as the steps it
// takes (read, then save, then read back), while each step only starts an
// exchange and returns to the event loop; the flow resumes when the line
// reports the step's end. Nothing waits in a nested loop, so many lines run
// on one thread, and a test drives a flow on virtual time.
//
// A Task starts when it is awaited or Spawned. A step is awaited as a Step:
// it starts the work with a callback, and the flow resumes from the event
// loop after the callback has run (never inside it), so a flow may end, and
// destroy what reported the step, as soon as it resumes.

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace corvanta::cli {

// Runs a function on a later turn of the event loop.
using Post = std::function<void(std::function<void()>)>;

template <typename T>
class Task {
public:
    struct promise_type {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> continuation;

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> done) noexcept
            {
                const std::coroutine_handle<> next = done.promise().continuation;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_value(T result) { value = std::move(result); }
        void unhandled_exception() { error = std::current_exception(); }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&&) = delete;
    Task(const Task&) = delete;
    ~Task()
    {
        if (handle_) {
            handle_.destroy();
        }
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept
    {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume()
    {
        if (handle_.promise().error) {
            std::rethrow_exception(handle_.promise().error);
        }
        return std::move(*handle_.promise().value);
    }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

namespace detail {

// A coroutine that nobody awaits: it frees itself at its end.
struct Detached {
    struct promise_type {
        Detached get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};

template <typename T>
Detached RunDetached(Task<T> task, std::function<void(T)> done)
{
    T result = co_await task;
    done(std::move(result));
}

}  // namespace detail

// Starts task now; done gets its result when it ends.
template <typename T>
void Spawn(Task<T> task, std::function<void(T)> done)
{
    detail::RunDetached(std::move(task), std::move(done));
}

// One step of a flow: start gets a callback to call once with the result.
template <typename T>
class Step {
public:
    using Start = std::function<void(std::function<void(T)>)>;
    Step(Post post, Start start) : post_(std::move(post)), start_(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> flow)
    {
        start_([this, flow](T result) {
            result_ = std::move(result);
            post_([flow] { flow.resume(); });
        });
    }
    T await_resume() { return std::move(*result_); }

private:
    Post post_;
    Start start_;
    std::optional<T> result_;
};

}  // namespace corvanta::cli
