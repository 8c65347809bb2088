/*
 * Holds the one result buffer; refilling it can invalidate a pointer from qv_web_out.
 */
#include "web/web_out.h"

std::string& web::out() {
    static std::string buffer;
    return buffer;
}

extern "C" {

const char* qv_web_out() {
    return web::out().data();
}
std::size_t qv_web_out_size() {
    return web::out().size();
}

} // extern "C"
