// The C API. Not built yet: every piece is refused, every query answers empty.
#include "lib/include/quorvelandine.h"

#include <cstring>

namespace {

size_t put_text(const char* s, char* text, size_t text_size) {
    size_t n = std::strlen(s);
    if (text_size > 0) {
        size_t k = n < text_size - 1 ? n : text_size - 1;
        std::memcpy(text, s, k);
        text[k] = '\0';
    }
    return n;
}

} // namespace

extern "C" {

const char* qv_version(void) {
    return "1.1.0";
}
int qv_version_number(void) {
    return QV_VERSION_NUMBER;
}
qv_piece* qv_open(const void* bytes, size_t size, char* message, size_t message_size) {
    return qv_open_device(bytes, size, QV_DEVICE_NORMAL, 0, message, message_size);
}
qv_piece* qv_open_device(const void*, size_t, int, uint32_t, char* message, size_t message_size) {
    put_text("Not built yet.", message, message_size);
    return nullptr;
}
size_t qv_render(qv_piece*, int16_t*, size_t) {
    return 0;
}
void qv_close(qv_piece*) {}
int qv_set_rate(qv_piece*, int) {
    return -1;
}
int qv_rate(const qv_piece*) {
    return 0;
}
uint32_t qv_length_ticks(const qv_piece*) {
    return 0;
}
double qv_length_seconds(const qv_piece*) {
    return 0;
}
uint64_t qv_length_frames(const qv_piece*) {
    return 0;
}
uint64_t qv_position_frames(const qv_piece*) {
    return 0;
}
uint32_t qv_position_ticks(const qv_piece*) {
    return 0;
}
int qv_seek(qv_piece*, uint32_t) {
    return -1;
}
size_t qv_notes(const qv_piece*, qv_note*, size_t) {
    return 0;
}
size_t qv_commands(const qv_piece*, qv_command*, size_t) {
    return 0;
}
size_t qv_warnings(const qv_piece*, char* text, size_t text_size) {
    return put_text("", text, text_size);
}
size_t qv_listing(const qv_piece*, int, char* text, size_t text_size) {
    return put_text("", text, text_size);
}

} // extern "C"
