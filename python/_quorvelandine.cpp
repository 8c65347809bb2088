// The native half of the Python module: a piece of libquorvelandine whose samples come out
// as numpy arrays. The Python half (quorvelandine/__init__.py) checks the arguments and
// gives the names and the documentation; this half holds the piece and calls the library
// without the interpreter's lock.
#include "lib/include/quorvelandine.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

constexpr std::size_t MESSAGE_BYTES = 512;

// One piece. The library asks that one thread at a time use a piece, and its calls here
// run without the interpreter's lock, so that other threads go on: the piece keeps a lock
// of its own, and a closed piece refuses every call instead of reaching freed memory.
class Piece {
  public:
    // On refusal, error and message say why (the player's own words).
    Piece(const std::string& bytes, int& error, std::string& message) {
        char text[MESSAGE_BYTES] = {};
        py::gil_scoped_release others_go_on;
        piece_ = qv_open_status(bytes.data(), bytes.size(), QV_DEVICE_NORMAL, 0, &error, text,
                                sizeof text);
        message = text;
    }
    ~Piece() { qv_close(piece_); }
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;

    bool opened() const { return piece_ != nullptr; }
    void close() {
        std::lock_guard<std::mutex> hold(lock_);
        qv_close(piece_);
        piece_ = nullptr;
    }
    bool closed() {
        std::lock_guard<std::mutex> hold(lock_);
        return piece_ == nullptr;
    }

    // Calls f(piece) under the piece's lock, without the interpreter's.
    template <class F> auto unlocked(F f) {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> hold(lock_);
        if (piece_ == nullptr) throw std::invalid_argument("the piece is closed"); // ValueError
        return f(piece_);
    }

    // The next frames, of channels samples each, by render, into a new array; fewer at the
    // end, none after it.
    template <class T, class R> py::array_t<T> samples(std::size_t frames, int channels, R render) {
        std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(frames)};
        if (channels > 1) shape.push_back(channels);
        py::array_t<T> out(shape);
        T* data = out.mutable_data();
        const std::size_t got = unlocked([&](qv_piece* p) { return render(p, data, frames); });
        if (got == frames) return out;
        std::vector<py::ssize_t> cut{static_cast<py::ssize_t>(got)};
        if (channels > 1) cut.push_back(channels);
        py::array_t<T> fewer(cut);
        std::copy(data, data + got * static_cast<std::size_t>(channels), fewer.mutable_data());
        return fewer;
    }

    // A text result of the library, which says how long it is when asked with no room.
    template <class F> py::bytes text(F f) {
        std::string s = unlocked([&](qv_piece* p) {
            std::string t(f(p, nullptr, 0) + 1, '\0');
            t.resize(f(p, t.data(), t.size()));
            return t;
        });
        return py::bytes(s);
    }

  private:
    qv_piece* piece_ = nullptr;
    std::mutex lock_;
};

py::bytes notes(Piece& piece) {
    return piece.text([](qv_piece* p, char* out, std::size_t size) {
        // As raw records: the Python half gives them names and a packed layout.
        const std::size_t n = qv_notes(p, nullptr, 0);
        if (out == nullptr) return n * sizeof(qv_note);
        qv_notes(p, reinterpret_cast<qv_note*>(out), size / sizeof(qv_note));
        return n * sizeof(qv_note);
    });
}

py::bytes commands(Piece& piece) {
    return piece.text([](qv_piece* p, char* out, std::size_t size) {
        const std::size_t n = qv_commands(p, nullptr, 0);
        if (out == nullptr) return n * sizeof(qv_command);
        qv_commands(p, reinterpret_cast<qv_command*>(out), size / sizeof(qv_command));
        return n * sizeof(qv_command);
    });
}

} // namespace

PYBIND11_MODULE(_quorvelandine, m) {
    m.doc() = "The native half of quorvelandine: use the quorvelandine module itself.";
    m.def("version", [] { return std::string(qv_version()); });
    m.def("error_string", [](int e) { return std::string(qv_error_string(e)); });
    m.attr("RATE_MIN") = QV_RATE_MIN;
    m.attr("RATE_MAX") = QV_RATE_MAX;
    m.attr("RATE_DEFAULT") = QV_RATE_DEFAULT;
    m.attr("TICK_CLOCK_HZ") = QV_TICK_CLOCK_HZ;
    m.attr("TICK_CLOCK_COUNTS") = QV_TICK_CLOCK_COUNTS;
    m.attr("LISTING_BUILD") = static_cast<int>(QV_LISTING_BUILD);
    m.attr("LISTING_SCORE") = static_cast<int>(QV_LISTING_SCORE);
    m.attr("ERROR_REFUSED") = static_cast<int>(QV_ERROR_REFUSED);
    m.attr("ERROR_DEVICE") = static_cast<int>(QV_ERROR_DEVICE);
    m.attr("ERROR_ARGUMENT") = static_cast<int>(QV_ERROR_ARGUMENT);
    m.attr("ERROR_MEMORY") = static_cast<int>(QV_ERROR_MEMORY);
    m.attr("NOTE_BYTES") = sizeof(qv_note);
    m.attr("COMMAND_BYTES") = sizeof(qv_command);

    // open(bytes) -> (piece or None, error, message)
    m.def("open", [](py::bytes data) {
        const std::string bytes = data;
        int error = QV_OK;
        std::string message;
        auto piece = std::make_unique<Piece>(bytes, error, message);
        py::object p = piece->opened() ? py::cast(std::move(piece)) : py::none();
        return py::make_tuple(p, error, py::bytes(message));
    });

    py::class_<Piece>(m, "Piece")
        .def("close", &Piece::close)
        .def_property_readonly("closed", &Piece::closed)
        .def("render",
             [](Piece& p, std::size_t frames) {
                 return p.samples<std::int16_t>(frames, 1, qv_render);
             })
        .def("render_voices",
             [](Piece& p, std::size_t frames) {
                 return p.samples<std::int16_t>(frames, 4, qv_render_voices);
             })
        .def("render_float",
             [](Piece& p, std::size_t frames) {
                 return p.samples<float>(frames, 1, qv_render_float);
             })
        .def("set_voices",
             [](Piece& p, unsigned mask) {
                 return p.unlocked([&](qv_piece* q) { return qv_set_voices(q, mask); });
             })
        .def("voices", [](Piece& p) { return p.unlocked(qv_voices); })
        .def("set_repeat",
             [](Piece& p, int count) {
                 return p.unlocked([&](qv_piece* q) { return qv_set_repeat(q, count); });
             })
        .def("set_tempo",
             [](Piece& p, double factor) {
                 return p.unlocked([&](qv_piece* q) { return qv_set_tempo(q, factor); });
             })
        .def("set_fade",
             [](Piece& p, double seconds) {
                 return p.unlocked([&](qv_piece* q) { return qv_set_fade(q, seconds); });
             })
        .def("last_error", [](Piece& p) { return p.unlocked(qv_last_error); })
        .def("set_rate",
             [](Piece& p, int rate) {
                 return p.unlocked([&](qv_piece* q) { return qv_set_rate(q, rate); });
             })
        .def("rate", [](Piece& p) { return p.unlocked(qv_rate); })
        .def("seek",
             [](Piece& p, std::uint32_t tick) {
                 return p.unlocked([&](qv_piece* q) { return qv_seek(q, tick); });
             })
        .def("length_ticks", [](Piece& p) { return p.unlocked(qv_length_ticks); })
        .def("length_seconds", [](Piece& p) { return p.unlocked(qv_length_seconds); })
        .def("length_frames", [](Piece& p) { return p.unlocked(qv_length_frames); })
        .def("position_frames", [](Piece& p) { return p.unlocked(qv_position_frames); })
        .def("position_ticks", [](Piece& p) { return p.unlocked(qv_position_ticks); })
        .def("notes", &notes)
        .def("commands", &commands)
        .def("warnings", [](Piece& p) { return p.text(qv_warnings); })
        .def("listing", [](Piece& p, int kind) {
            return p.text([kind](qv_piece* q, char* out, std::size_t size) {
                return qv_listing(q, kind, out, size);
            });
        });
}
