# Networking: the HTTP client with its exchange over libcurl (the platform's
# URL loading and its network thread in platform/linux/), the cookie file,
# reachability over the Linux routing table (which the device's network-type
# query reads), and the native XMLHttpRequest.
engine_module(network
  SOURCES
    platform/linux/HttpAsynConnection.cpp
    platform/linux/HttpStatusTexts.cpp
    platform/linux/HttpTransferEngine.cpp
    platform/linux/SCNetworkReachability.cpp
    network/HttpRequest.cpp
    network/HttpResponse.cpp
    network/HttpClient.cpp
    network/HttpExchange.cpp
    network/CookieFileStore.cpp
    network/Reachability.cpp
    network/XMLHttpRequest.cpp
  DEPS engine_curl engine_app engine_files engine_scheduler engine_base Threads::Threads)
