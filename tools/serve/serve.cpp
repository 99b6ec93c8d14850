// The HTTP side of qvctl serve. A local server that can change settings guards itself:
// loopback only unless --listen says otherwise, a random token per run on every request,
// a Host check against DNS rebinding, same-origin writes only, bounded requests, and
// nothing served from disk.
#include "serve.h"

// httplib includes winsock2.h, which must come before windows.h.
#include <httplib.h>

#include <bcrypt.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <thread>

#include "../qvctl_errors.h"
#include "../qvctl_observer.h"
#include "assets.h"
#include "bounded_json.h"
#include "bridge.h"
#include "events.h"
#include "worker_pool.h"
#include "model/result.h"

namespace qvctl::serve {

using QuorvelSettings::kCatalogue;
using QuorvelSettings::LastErrorHresult;
using QuorvelSettings::UniqueHandle;

namespace {

// httplib enforces this on the payload, so an oversized body is refused before a route handler
// parses it.
constexpr size_t kBodyLimit = 256 * 1024;
constexpr int kWorkerThreads = 32;
// An open event stream holds a worker for as long as it lasts (httplib writes a stream from
// the thread that answered it). A few at most, so that reads and writes always find one; a
// page refused with 503 tries again.
constexpr size_t kEventStreamLimit = 8;
constexpr const char* kEventStreamRetrySeconds = "5";
constexpr ULONGLONG kStreamsPeriodMs = 80;  // meters at 12.5 Hz
constexpr int kSettingsPollTicks = 4;       // values written elsewhere: every 320 ms
constexpr size_t kSettingLinesLogged = 6;   // one notification batch, line by line

// The one stop signal for the whole run. It is a manual-reset event, because the main thread, the
// relay and the sampler all wait on it and each must see it; an auto-reset event would release
// only one of them.
UniqueHandle g_stop;

// Windows calls this on a thread of its own, so it only sets the event and leaves the orderly
// shutdown to Run. Returning TRUE keeps the default handler from ending the process on Ctrl-C
// before the threads are joined.
BOOL WINAPI OnConsoleControl(DWORD) {
    SetEvent(g_stop.get());
    return TRUE;
}

// 16 random bytes become 32 lower-case hex digits, which need no escaping in a URL, a cookie or a
// header. A byte 0xA7 gives "a7": the high four bits first, then the low four. An empty result
// means the generator failed, and Bind then refuses to start.
std::string RandomToken() {
    unsigned char bytes[16];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return {};
    std::string hex;
    for (unsigned char b : bytes) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Differences are gathered over the full length instead of returning at the first one, so the time
// taken does not tell how many leading characters match. Two empty texts do not match, so an
// absent parameter, header or cookie cannot pass as a token.
bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char holds for bytes above 127.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Splits the header at semicolons, drops the spaces before each part and compares the name
// together with its "=", so a longer cookie name that merely starts with this one does not match.
// With "a=1; b=2" and the name "b", the first part fails and the second, stripped to "b=2", gives
// "2". Empty when there is no such cookie.
std::string CookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(at, end - at);
        part.erase(0, part.find_first_not_of(' '));
        if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

void SendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void Deny(httplib::Response& res, int status, const std::string& why) { SendJson(res, status, {{"error", why}}); }

class Server {
public:
    // The three references are kept, not copied, so the options, bridge and hub must outlive the
    // server; Run declares them before it.
    Server(const Options& options, Bridge& bridge, EventHub& hub) : options_(options), bridge_(bridge), hub_(hub) {}

    // Binds the listening socket; the port is known from then on.
    bool Bind(std::string& why) {
        // The token comes first: without one no request could be admitted, so the socket is not
        // opened at all.
        token_ = RandomToken();
        if (token_.empty()) {
            why = "no random token: BCryptGenRandom failed";
            return false;
        }
        http_.new_task_queue = [] { return new WorkerPool(kWorkerThreads); };
        http_.set_payload_max_length(kBodyLimit);
        http_.set_default_headers({{"Cache-Control", "no-store"},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"X-Frame-Options", "DENY"},
                                   {"Referrer-Policy", "no-referrer"},
                                   {"Content-Security-Policy",
                                    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                                    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"}});
        // The routes are in place before the socket is bound. This also fetches the catalogue, so
        // the bridge must already be open when Bind is called.
        Routes();
        // Either way a failure leaves port_ at zero or below: bind_to_any_port returns a negative
        // number, and a failed bind_to_port leaves the initial 0 untouched.
        if (options_.port == 0) {
            port_ = http_.bind_to_any_port(options_.listen);
        } else if (http_.bind_to_port(options_.listen, options_.port)) {
            port_ = options_.port;
        }
        if (port_ <= 0) {
            why = "cannot listen on " + options_.listen + ":" + std::to_string(options_.port) + " (" +
                  DescribeHresult(HRESULT_FROM_WIN32(WSAGetLastError())) + ")";
            return false;
        }
        const std::string portText = ":" + std::to_string(port_);
        // The Host header is compared as a whole, port included, so these entries carry the port
        // that was really bound: with 8080, "localhost:8080". That is why the list can be built
        // only after the bind, above all when the system chose the port.
        hosts_ = {"127.0.0.1" + portText, "localhost" + portText};
        const bool v6 = options_.listen.find(':') != std::string::npos;
        const std::string own = (v6 ? "[" + options_.listen + "]" : Lower(options_.listen)) + portText;
        // A wildcard address stands for every interface and is no name a browser can usefully
        // send, so it is not added; the printed URL then uses the first loopback entry. An IPv6
        // address is bracketed, since its colons would otherwise run into the port.
        if (options_.listen != "0.0.0.0" && options_.listen != "::") hosts_.push_back(own);
        urlHost_ = options_.listen == "0.0.0.0" || options_.listen == "::" ? hosts_[0] : own;
        // Browsers do not separate cookies by port. With the port in the name, two servers running
        // on the same host keep their own tokens instead of overwriting each other's.
        cookie_ = "qvctl_token_" + std::to_string(port_);
        return true;
    }

    std::string Url() const { return "http://" + urlHost_ + "/?token=" + token_; }
    // Blocks until Stop is called, hence the thread of its own in Run. Bind must have succeeded
    // first.
    void Listen() { http_.listen_after_bind(); }
    void Stop() { http_.stop(); }

private:
    bool HostAllowed(const httplib::Request& req) const {
        const std::string host = Lower(req.get_header_value("Host"));
        return std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end();
    }

    // Every request: a Host of ours and the token (query, header or cookie). Writes also
    // come from our own origin and carry the token in a header, which a page of another
    // origin cannot send without a preflight this server never answers.
    httplib::Server::HandlerResponse Guard(const httplib::Request& req, httplib::Response& res) {
        // Handlers run on the pool's threads and call the COM control through the bridge, so each
        // thread has to join the apartment before its first request is routed. Later calls on the
        // same thread change nothing.
        JoinApartment();
        if (!HostAllowed(req)) {
            Deny(res, 403, "this server answers only to " + hosts_[0] + " (Host was '" + req.get_header_value("Host") + "')");
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string header = req.get_header_value("X-QV-Token");
        // Three carriers for three situations: the query for the first visit by the printed URL,
        // the header for the page's scripts, and the cookie for what the browser requests by
        // itself, such as scripts, styles and an EventSource, which cannot set headers.
        const bool tokenOk = SameSecret(req.get_param_value("token"), token_) || SameSecret(header, token_) ||
                             SameSecret(CookieValue(req.get_header_value("Cookie"), cookie_), token_);
        if (!tokenOk) {
            Deny(res, 403, "missing or wrong token: open the URL qvctl serve printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            const std::string origin = req.get_header_value("Origin");
            if (!SameSecret(header, token_) || (!origin.empty() && Lower(origin) != "http://" + Lower(req.get_header_value("Host")))) {
                Deny(res, 403, "a write must come from this server's own page");
                return httplib::Server::HandlerResponse::Handled;
            }
            // rfind from position 0 tests the beginning only, so "application/json; charset=utf-8"
            // passes too. This applies to every write, including a reset, which uses nothing from
            // its body.
            if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
                Deny(res, 415, "a write carries a JSON body (Content-Type: application/json)");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // Unhandled lets httplib go on to the matching route; Handled, returned above, sends the
        // refusal as it stands.
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // On false the refusal is already in the response, so the caller just returns. TextField and
    // SettingId follow the same convention, which lets the handlers chain them with || and stop at
    // the first that fails.
    static bool Body(const httplib::Request& req, httplib::Response& res, json& body) {
        std::string why;
        if (!ParseRequestJson(req.body, body, why)) {
            Deny(res, 400, why);
            return false;
        }
        if (!body.is_object()) {
            Deny(res, 400, "the request body is not a JSON object");
            return false;
        }
        return true;
    }

    static bool TextField(const json& body, const char* field, httplib::Response& res, std::string& text) {
        const auto it = body.find(field);
        if (it == body.end() || !it->is_string()) {
            Deny(res, 400, std::string("the request needs \"") + field + "\" as a text");
            return false;
        }
        text = it->get<std::string>();
        return true;
    }

    static bool SettingId(const httplib::Request& req, httplib::Response& res, int& setting) {
        // The route patterns admit one to four digits, so the number is at most 9999 and atoi can
        // neither overflow nor meet other text. IsValidSetting then guards the later use of the
        // number as an index.
        setting = std::atoi(req.matches[1].str().c_str());
        if (!QuorvelSettings::IsValidSetting(setting)) {
            Deny(res, 404, "no setting " + req.matches[1].str());
            return false;
        }
        return true;
    }

    void Answer(httplib::Response& res, const Reply& reply) { SendJson(res, reply.status, reply.body); }

    // A write that changed the profile as a whole: every page reloads it.
    void ProfileChanged(httplib::Response& res, const Reply& reply, const std::string& what) {
        // A failure concerns only the page that asked; the others keep the profile they show, and
        // nothing is logged.
        if (reply.status == 200) {
            hub_.Publish("profile", reply.body);
            hub_.Log("profile", what);
        }
        Answer(res, reply);
    }

    void Routes() {
        http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return Guard(req, res); });
        // Whatever a handler throws, such as a JSON type error, ends here as a 500 answer in the
        // same {"error": ...} form as the refusals, instead of leaving the worker thread.
        http_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr e) {
            std::string what = "internal error";
            try {
                if (e) std::rethrow_exception(e);
            } catch (const std::exception& x) {
                what += std::string(": ") + x.what();
            } catch (...) {
            }
            Deny(res, 500, what);
        });
        http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            // httplib calls this for its own errors and for those set by the handlers. Only an
            // empty body is filled in, so the specific reason given by Deny survives.
            if (res.body.empty()) Deny(res, res.status, res.status == 404 ? "no such page" : "refused");
        });

        http_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.has_param("token")) {
                // The token moves into a cookie and out of the address bar.
                res.set_header("Set-Cookie", cookie_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
                // The redirect makes the browser ask for "/" again without the query; the cookie
                // just set carries that second request through Guard. A 303 is always followed
                // with GET.
                res.set_redirect("/", 303);
                return;
            }
            const Asset* page = Find("/index.html");
            if (!page) return Deny(res, 500, "qvctl was built without its page");
            std::string html(reinterpret_cast<const char*>(page->data), page->size);
            const std::string mark = "{{TOKEN}}";
            // The cookie is HttpOnly, so the page's script cannot read the token from it, yet
            // writes need the token in a header. It is therefore written into the page, at the
            // first mark only.
            if (size_t at = html.find(mark); at != std::string::npos) html.replace(at, mark.size(), token_);
            res.set_content(html, page->type);
        });
        for (size_t i = 0; i < kAssetCount; ++i) {
            const Asset& a = kAssets[i];
            // The index is served under "/" alone, where the mark is filled in; served as a plain
            // asset it would show the mark instead of the token.
            if (std::string(a.path) == "/index.html") continue;
            http_.Get(a.path, [&a](const httplib::Request&, httplib::Response& res) {
                res.set_content(reinterpret_cast<const char*>(a.data), a.size, a.type);
            });
        }

        // Read and serialised once: requests for the catalogue then share this text and do not
        // touch the control.
        catalogue_ = bridge_.Catalogue().dump();
        http_.Get("/api/catalogue", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(catalogue_, "application/json");
        });
        http_.Get("/api/profile", [this](const httplib::Request&, httplib::Response& res) {
            json profile = bridge_.Profile();
            // A page opened late gets the recent log along with the profile, because its event
            // stream carries only what is published after it subscribed.
            profile["log"] = hub_.RecentLog();
            SendJson(res, 200, profile);
        });
        http_.Get("/api/streams", [this](const httplib::Request&, httplib::Response& res) {
            SendJson(res, 200, bridge_.Streams());
        });
        http_.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
            auto subscriber = hub_.Subscribe(kEventStreamLimit);
            if (!subscriber) {
                res.set_header("Retry-After", kEventStreamRetrySeconds);
                // Closing the connection frees the worker at once; a kept-alive connection would
                // hold it while waiting for a further request.
                res.set_header("Connection", "close");
                return Deny(res, 503, std::to_string(kEventStreamLimit) +
                                          " event streams are open already: close a page of this server");
            }
            res.set_chunked_content_provider(
                "text/event-stream",
                [this, subscriber, first = true](size_t, httplib::DataSink& sink) mutable {
                    std::string messages;
                    if (first) {
                        first = false;
                        messages = "retry: 1000\nevent: hello\ndata: {}\n\n";
                    } else if (!hub_.Next(*subscriber, messages, std::chrono::seconds(15))) {
                        return false;
                    }
                    // Next returned after 15 seconds with nothing to send. A line starting with a
                    // colon is a comment that the page ignores, but writing it keeps the
                    // connection in use and reveals a page that has gone, since the write then
                    // fails and ends the stream.
                    if (messages.empty()) messages = ": idle\n\n";
                    return sink.write(messages.data(), messages.size());
                },
                [this, subscriber](bool) { hub_.Unsubscribe(subscriber); });
        });

        http_.Post(R"(/api/settings/(\d{1,4}))", [this](const httplib::Request& req, httplib::Response& res) {
            int setting = 0;
            json body;
            // The number is checked first, so an unknown setting is answered with 404 whatever the
            // body holds.
            if (!SettingId(req, res, setting) || !Body(req, res, body)) return;
            if (!body.contains("value")) return Deny(res, 400, "the request needs \"value\"");
            WriteAnswer(res, bridge_.Write(setting, body["value"]));
        });
        http_.Post(R"(/api/settings/(\d{1,4})/reset)", [this](const httplib::Request& req, httplib::Response& res) {
            int setting = 0;
            json body;
            if (!SettingId(req, res, setting) || !Body(req, res, body)) return;
            WriteAnswer(res, bridge_.Reset(setting));
        });
        http_.Post("/api/context", [this](const httplib::Request& req, httplib::Response& res) {
            json body;
            std::string name;
            if (!Body(req, res, body) || !TextField(body, "name", res, name)) return;
            ProfileChanged(res, bridge_.SwitchContext(name),
                           name.empty() ? "switched to the global profile" : "switched to the profile of " + name);
        });
        http_.Post("/api/context/delete", [this](const httplib::Request& req, httplib::Response& res) {
            json body;
            std::string name;
            if (!Body(req, res, body) || !TextField(body, "name", res, name)) return;
            // An empty name means the global profile here as in the switch above, where it is
            // allowed.
            if (name.empty()) return Deny(res, 400, "the global profile cannot be deleted");
            ProfileChanged(res, bridge_.DeleteContext(name), "deleted the profile of " + name);
        });
        http_.Post("/api/save", [this](const httplib::Request& req, httplib::Response& res) {
            json body;
            std::string path;
            if (!Body(req, res, body) || !TextField(body, "path", res, path)) return;
            const Reply reply = bridge_.Save(path);
            // Saving alters no setting, so the pages get a log line but no profile to reload.
            if (reply.status == 200) hub_.Log("file", "saved the profile to " + reply.body["path"].get<std::string>());
            Answer(res, reply);
        });
        http_.Post("/api/load", [this](const httplib::Request& req, httplib::Response& res) {
            json body;
            std::string path;
            if (!Body(req, res, body) || !TextField(body, "path", res, path)) return;
            const Reply reply = bridge_.Load(path);
            // The text is built only for a success: "path" and "changed" are read from a const
            // JSON object, where [] on a key that is not there is undefined behaviour.
            ProfileChanged(res, reply,
                           reply.status == 200 ? "loaded " + reply.body["path"].get<std::string>() + ": " +
                                                     std::to_string(reply.body["changed"].size()) + " setting(s) changed"
                                               : std::string());
        });
    }

    // The reply body doubles as the event, so every open page, the writing one included, shows the
    // value the bridge answered with. A refused write reaches only its sender.
    void WriteAnswer(httplib::Response& res, const Reply& reply) {
        if (reply.status == 200) hub_.Publish("setting", reply.body);
        Answer(res, reply);
    }

    static const Asset* Find(const char* path) {
        for (size_t i = 0; i < kAssetCount; ++i)
            if (std::string(kAssets[i].path) == path) return &kAssets[i];
        return nullptr;
    }

    const Options& options_;
    Bridge& bridge_;
    EventHub& hub_;
    httplib::Server http_;
    // Set during Bind, before Listen lets requests in, and only read afterwards; that is why the
    // worker threads share them, and the host list below, without a lock.
    std::string token_, cookie_, urlHost_, catalogue_;
    std::vector<std::string> hosts_;
    int port_ = 0;
};

// The order of the tests matters: a value wins, then the mark for a setting never written, and
// only then is a missing "hresult" taken to mean that the interface offers no reading.
std::string ShortText(const json& entry) {
    if (entry.contains("value")) return Excerpt(entry["value"]);
    if (entry.value("empty", false)) return "(not written)";
    if (!entry.contains("hresult")) return "(not readable through the interface)";
    return "(read refused " + entry["hresult"].get<std::string>() + ")";
}

// These settings belong to the streams, so a notification for one refreshes the stream table
// instead of a profile entry. The meter test is a range, ends included, and relies on the
// identifiers between them being meters as well.
bool StreamValue(int setting) {
    return setting == kQvSet_SourceAudioMask || (setting >= kQvSet_VUMeterEnvergyFL && setting <= kQvSet_VUMeterEnvergySW);
}

// What the observer hears: each notification goes to the event log; a setting's new value
// and a new stream list go to the pages at once.
void RelayNotifications(NotificationQueue* queue, Bridge& bridge, EventHub& hub) {
    JoinApartment();
    // The order counts: when both are signalled the wait reports the lower index, so a stop wins
    // over a queue that keeps filling. Any result other than the queue's, a failed wait included,
    // ends the loop.
    HANDLE waits[] = {g_stop.get(), queue->ready()};
    size_t initial = 0;
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        // A load or a profile switch notifies every setting at once: the log then gets one
        // line for the lot instead of hundreds.
        std::vector<std::string> settingLines, settingNames;
        for (const Notification& n : queue->TakeAll()) {
            // Notifications that arrive while subscribing describe the present state and are not
            // changes, so they are only counted here and reported in one line after the batch.
            if (n.duringSubscribe) {
                ++initial;
                continue;
            }
            if (n.kind == Notification::Kind::StreamList) {
                json streams = bridge.Streams();
                hub.Publish("streams", streams);
                hub.Log("streams", "stream list changed: " + std::to_string(streams["instances"].size()) +
                                       " instance(s) registered");
                continue;
            }
            // Checked before the number is used as an index into kCatalogue.
            if (!QuorvelSettings::IsValidSetting(n.setting)) {
                hub.Log("setting", "notification for setting " + std::to_string(n.setting));
                continue;
            }
            const std::string name = Utf8(kCatalogue[n.setting].name);
            if (StreamValue(n.setting)) {
                hub.Publish("streams", bridge.Streams());
                hub.Log("stream", name + " changed in a stream");
                continue;
            }
            bool changed = false;
            json entry = bridge.Refresh(n.setting, changed);
            // Pages hear only of a value that differs from the last one read, so a repeated
            // notification costs them nothing. The log line below is written either way.
            if (changed) hub.Publish("setting", {{"id", n.setting}, {"entry", entry}});
            settingLines.push_back(name + " = " + ShortText(entry));
            // The part after the last underscore: "A_B_Gain" gives "Gain". Without an underscore,
            // npos + 1 wraps to 0 and the whole name is kept.
            settingNames.push_back(name.substr(name.rfind('_') + 1));
        }
        // Six settings still get a line each; ten give one line with the first six names and "and
        // 4 more". Only the log is shortened, as the pages were already sent each changed value
        // above.
        if (settingLines.size() <= kSettingLinesLogged) {
            for (const std::string& line : settingLines) hub.Log("setting", line);
        } else {
            std::string text = std::to_string(settingLines.size()) + " settings notified at once: ";
            for (size_t i = 0; i < kSettingLinesLogged; ++i) text += settingNames[i] + ", ";
            hub.Log("setting", text + "and " + std::to_string(settingLines.size() - kSettingLinesLogged) + " more");
        }
        if (initial) {
            hub.Log("observer", "subscribed; " + std::to_string(initial) + " notification(s) of the current state");
            initial = 0;
        }
    }
}

// Every change the journal entered, with its writer; a burst (a new profile's copy, a load)
// line by line up to a few, then summed up.
void LogJournal(const std::vector<json>& changes, EventHub& hub) {
    size_t logged = 0;
    for (const json& c : changes) {
        // A loss is always reported and does not count towards the lines allowed for a burst.
        if (c.contains("lost")) {
            hub.Log("change", std::to_string(c["lost"].get<uint64_t>()) + " change(s) lost: the journal keeps the newest " +
                                  std::to_string(QuorvelSettings::kJournalEntries));
        } else if (++logged <= kSettingLinesLogged) {
            hub.Log("change", c["text"].get<std::string>(), c["writer"].get<std::string>());
        }
    }
    // Nine changes give six lines and then "3 more", under the writer of the last one. Past the
    // limit the list cannot be empty, so back() is valid.
    if (logged > kSettingLinesLogged)
        hub.Log("change", std::to_string(logged - kSettingLinesLogged) + " more change(s) at once",
                changes.back()["writer"].get<std::string>());
}

// While a page is open: the streams at 10 Hz, and the values of the profile, so that a
// write by another process (which this control's observer does not hear) shows up.
void Sample(Bridge& bridge, EventHub& hub) {
    JoinApartment();
    // Ticks keep to a fixed schedule, so the time a round takes does not slow the rate.
    ULONGLONG next = GetTickCount64();
    for (int tick = 1;; ++tick) {
        next += kStreamsPeriodMs;
        const ULONGLONG now = GetTickCount64();
        // With the last tick at 1000 and a round of 30 ms, next is 1080 and the wait 50 ms. After
        // a round of 200 ms, next would be 1080 at time 1200, and the unsigned difference would
        // wrap to a huge wait; it is set to 1200, and the tick after that is due at 1280.
        if (next < now) next = now;  // a round that overran starts the schedule afresh
        // The wait is both the pause between ticks and the stop check, so a stop ends it at once.
        if (WaitForSingleObject(g_stop.get(), static_cast<DWORD>(next - now)) != WAIT_TIMEOUT) return;
        // Done before the check for open pages, so the log goes on filling for pages opened later
        // and the bridge keeps up with the ring even when nobody is watching.
        LogJournal(bridge.JournalChanges(), hub);
        if (hub.Subscribers() == 0) continue;
        hub.Publish("streams", bridge.Streams());
        // tick starts at 1, so the settings are compared on ticks 4, 8, 12 and so on.
        if (tick % kSettingsPollTicks) continue;
        for (json& change : bridge.PollChanges()) {
            const int id = change["id"];
            hub.Log("setting", Utf8(kCatalogue[id].name) + " = " + ShortText(change["entry"]) + "  (written elsewhere)");
            hub.Publish("setting", change);
        }
    }
}

}  // namespace

void AddOptions(CLI::App* command, Options& options) {
    // With 0 the system picks the port, and only the URL that Run prints tells which.
    command->add_option("--port", options.port, "TCP port (0: any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    command->add_option("--listen", options.listen, "Address to listen on (loopback unless given)")
        ->capture_default_str();
}

// Sets things up in the order of their dependencies: apartment, stop event, bridge, hub,
// subscription, socket, threads. Everything the threads use is a local of this function, held by
// reference or pointer, so all three must be joined before it returns. A failure before they start
// returns early, with nothing to join.
int Run(const Options& options, const std::string& application) {
    ComApartment com;
    if (FAILED(com.result())) return Refused("CoInitializeEx", com.result());
    // Created before the console handler and the threads that use it; manual reset, initially not
    // set.
    g_stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!g_stop) return Refused("CreateEvent", LastErrorHresult());

    Bridge bridge;
    if (Outcome opened = bridge.Open(Wide(application)); !opened.ok()) return Refused(opened.call, opened.hr);
    EventHub hub;
    ComPtr<NotificationQueue> queue = NotificationQueue::Create();
    if (!queue) return Refused("CreateEvent", LastErrorHresult());
    // The notifications sent while subscribing wait in the queue until the relay thread starts.
    Subscription subscription(bridge.control(), queue.Get());
    if (Outcome started = subscription.Start(); !started.ok()) return Refused(started.call, started.hr);

    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    Server server(options, bridge, hub);
    std::string why;
    if (!server.Bind(why)) {
        Err("%s\n", why.c_str());
        return 1;
    }
    // Installed only once the server is bound; until then Ctrl-C ends the process in the usual
    // way.
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    std::thread relay(RelayNotifications, queue.Get(), std::ref(bridge), std::ref(hub));
    std::thread sampler(Sample, std::ref(bridge), std::ref(hub));
    std::thread http([&] { server.Listen(); });
    Out("qvctl serve: open %s\n", server.Url().c_str());
    // Output to a pipe or a file is buffered, so without the flush a program that started qvctl
    // would not see the URL while the server runs.
    std::fflush(stdout);
    Err("serving %s; Ctrl-C stops\n", application.empty() ? "the global profile" : ("the profile of " + application).c_str());
    hub.Log("server", "qvctl serve started");

    WaitForSingleObject(g_stop.get(), INFINITE);
    // This has to precede the stop and the join: a worker inside Next could otherwise sit out its
    // wait of up to 15 seconds, and Listen does not return before its workers have finished.
    hub.Close();  // ends the event streams, so that the server's workers can finish
    server.Stop();
    http.join();
    // The sampler and the relay see the same stop event and leave their loops by themselves, after
    // the round they are in.
    sampler.join();
    relay.join();
    // Removed last, so that a second Ctrl-C during the shutdown merely sets the event again and
    // does not cut the joins short.
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    WSACleanup();
    Err("stopped\n");
    return 0;
}

}  // namespace qvctl::serve
