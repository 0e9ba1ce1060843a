// The one translation unit that compiles Asio, Beast, Boost.JSON and Boost.URL.
// Every other file includes their headers only (see the compile definitions of
// vantorel_core), which keeps a clean build fast.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
