// A library opened while the program runs, not at its start, and its functions found by
// name: for those that bring in many others and that only some runs use.
#pragma once

#include <mutex>
#include <string>

namespace audio {

class RunTimeLibrary {
  public:
    // Opens it by its run-time name (such as "libSDL2-2.0.so.0"), for good; false with the
    // reason in why.
    bool open(const char* name, std::string& why);
    // The function of that name into f; false with why when the library has none.
    template <typename F> bool find(const char* symbol, F& f, std::string& why) {
        f = reinterpret_cast<F>(address(symbol));
        if (f == nullptr) why = std::string(name_) + " has no " + symbol;
        return f != nullptr;
    }

  private:
    void* address(const char* symbol) const;
    const char* name_ = "";
    void* handle_ = nullptr;
};

// A library's functions (a struct of them) as load fills them in, which opens the library
// and finds them: loaded the first time they are asked for, from any thread, and kept.
// nullptr with the reason in why when they cannot be.
template <typename Functions, typename Load>
const Functions* load_once(Load load, std::string& why) {
    static Functions functions;
    static const Functions* loaded = nullptr;
    static std::string error;
    static std::once_flag once;
    std::call_once(once, [&] {
        RunTimeLibrary lib;
        if (load(lib, functions, error)) loaded = &functions;
    });
    if (loaded == nullptr) why = error;
    return loaded;
}

} // namespace audio
