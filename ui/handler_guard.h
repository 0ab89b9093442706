// Runs window event handlers so that no exception leaves them: what escapes is reported on the
// error stream as "VARNEL: <handler's name>: <message>", once until that handler has succeeded
// again.
#pragma once

#include <exception>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <utility>

namespace varnel {

// How a line names a handler: the control or the moment as the operator knows it, with the
// handler beside it, as in `"Parar TODO" (Command5_Click)` or `SALIR (Command6_Click)`. A name of
// several words is quoted, so that it reads as one.
inline std::string operatorName(const std::string& known, const std::string& handler) {
    const std::string name = known.find(' ') == std::string::npos ? known : '"' + known + '"';
    return name + " (" + handler + ")";
}

class HandlerGuard {
  public:
    // What the lines call a handler, from its name.
    using Naming = std::function<std::string(const std::string& handler)>;

    explicit HandlerGuard(std::ostream& errors = std::cerr, Naming naming = {})
        : errors_(errors), naming_(std::move(naming)) {}

    template <typename F>
    void run(const std::string& handler, F&& body) {
        try {
            body();
            succeeded(handler);
        } catch (const std::exception& e) {
            failed(handler, handler, e.what());
        } catch (...) {
            failed(handler, handler, "unknown error");
        }
    }

    // A failure that the handler survives; `key` tells apart several kinds in one handler.
    void failed(const std::string& key, const std::string& handler, const std::string& message) {
        if (failing_.insert(key).second)
            errors_ << "VARNEL: " << name(handler) << ": " << message << std::endl;
    }
    void succeeded(const std::string& key) { failing_.erase(key); }

    // What the lines call the handler.
    std::string name(const std::string& handler) const {
        return naming_ ? naming_(handler) : handler;
    }

  private:
    std::ostream& errors_;
    Naming naming_;
    std::set<std::string> failing_;
};

}  // namespace varnel
