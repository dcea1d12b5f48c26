// The order's conversation with the CA (RFC 8555, section 7): every POST
// is signed with the account key and carries a fresh nonce; waits honour
// the CA's Retry-After, within the order's time limit and the caller's
// cancellation.
#include "acme/acme_client.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>
#include <utility>

#include "acme/certificates.h"
#include "acme/jose.h"

namespace nubrik::acme {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Problem types are compared as this prefix plus a short name such as "badNonce" or "rateLimited".
constexpr const char* kProblemPrefix = "urn:ietf:params:acme:error:";
// Between polls when the CA names no time of its own.
constexpr std::chrono::milliseconds kDefaultPollInterval{1000};
// How often a wait looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelCheck{50};

// Ends the order: thrown anywhere in the conversation, caught in Obtain.
struct OrderStop {
  OrderFailure Failure;
  // Ends up in OrderResult::Detail; a cancelled order leaves it empty.
  std::string Detail;
};

// OfferedChallenge compares these names as text with the "type" of the CA's challenges, so they
// must match exactly. A kind added to ChallengeKind would be taken for tls-alpn-01 until it gets a
// case here.
const char* ChallengeTypeName(ChallengeKind kind) {
  return kind == ChallengeKind::kHttp01 ? "http-01" : "tls-alpn-01";
}

// Splits the time into whole days since the epoch and the rest of the day, so the result is UTC
// whatever the local zone. For example, 1700000000 seconds is day 19675 plus 80000 seconds, which
// gives "2023-11-14T22:13:20Z".
std::string Rfc3339(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  const auto days =
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::from_time_t(seconds));
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss clock{std::chrono::system_clock::from_time_t(seconds) - days};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// `name` must be in lower case, as the transport stores it. A missing header and an empty one both
// give an empty string, and callers treat them alike.
std::string Header(const TransportResponse& response, const std::string& name) {
  const auto found = response.Headers.find(name);
  return found == response.Headers.end() ? std::string() : found->second;
}

// Retry-After in seconds (the CA's date form is read as "soon"). Never
// less than the default: a CA that answers "0" each time would otherwise be
// asked again without a pause until the time limit.
std::chrono::milliseconds PollInterval(const TransportResponse& response) {
  const std::string value = Header(response, "retry-after");
  if (value.empty()) return kDefaultPollInterval;
  int seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return kDefaultPollInterval;
    // Capped at a day on each digit, not at the end, so a long run of digits cannot overflow the
    // int: the largest value reached before the cap is 86400 * 10 + 9. "30" gives 30 seconds, and
    // "0" is raised to the default of one second below.
    seconds = std::min(seconds * 10 + (c - '0'), 24 * 3600);
  }
  return std::max<std::chrono::milliseconds>(std::chrono::seconds(seconds), kDefaultPollInterval);
}

// With exceptions switched off, the parser marks bad input as discarded instead of throwing.
// Arrays and bare values are refused too, so callers can look up members without checking the type
// first.
json ParseJson(const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw OrderStop{OrderFailure::kRefused, "the CA's answer is not a JSON object"};
  }
  return parsed;
}

// A member that is missing, is not a string or is empty gives the same empty result; use
// RequiredString where the order cannot go on without it.
std::string StringMember(const json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string RequiredString(const json& object, const char* name) {
  std::string value = StringMember(object, name);
  if (value.empty()) {
    throw OrderStop{OrderFailure::kRefused, std::string("the CA's answer lacks \"") + name + "\""};
  }
  return value;
}

// A problem document's words: its detail, else its type, else the status.
std::string ProblemWords(const json& problem, int status) {
  std::string detail = StringMember(problem, "detail");
  if (!detail.empty()) return detail;
  std::string type = StringMember(problem, "type");
  if (!type.empty()) return type;
  return "HTTP status " + std::to_string(status);
}

// An error body need not be JSON (a proxy may send HTML), so anything but an object gives an empty
// type instead of ending the order.
std::string ProblemType(const TransportResponse& response) {
  const json problem = json::parse(response.Body, nullptr, false);
  return problem.is_object() ? StringMember(problem, "type") : std::string();
}

// Turns an answer with an unexpected status into the end of the order. A body that is not a JSON
// object is replaced by an empty one, so that ProblemWords falls through to the status, as in
// "HTTP status 503".
[[noreturn]] void ThrowProblem(const TransportResponse& response) {
  const json problem = json::parse(response.Body, nullptr, false);
  const json document = problem.is_object() ? problem : json::object();
  const std::string type = StringMember(document, "type");
  const OrderFailure failure = type == std::string(kProblemPrefix) + "rateLimited"
                                   ? OrderFailure::kRateLimited
                                   : OrderFailure::kRefused;
  throw OrderStop{failure, ProblemWords(document, response.Status)};
}

// Calls Withdraw for every answer that was published, however the order
// ends.
class PublishedAnswers {
 public:
  explicit PublishedAnswers(ChallengeResponder& responder) : responder_(responder) {}
  ~PublishedAnswers() {
    for (const auto& [kind, token] : published_) responder_.Withdraw(kind, token);
  }
  PublishedAnswers(const PublishedAnswers&) = delete;
  PublishedAnswers& operator=(const PublishedAnswers&) = delete;
  // Call this only after Publish returned true: the destructor withdraws exactly what was added
  // here, also while an OrderStop passes through.
  void Add(ChallengeKind kind, const std::string& token) { published_.emplace_back(kind, token); }

 private:
  ChallengeResponder& responder_;
  std::vector<std::pair<ChallengeKind, std::string>> published_;
};

// Holds what the requests of one order share: the directory, the next nonce, the account URL and
// the deadline. ReadDirectory must come first, because the other calls take their URLs from it,
// and FindAccount must come before requests that are signed in the account's name. The transport,
// the signer and the cancel flag are borrowed and must outlive it.
class Conversation {
 public:
  Conversation(Transport& transport, const AccountSigner& signer, const OrderOptions& options,
               const std::atomic<bool>* cancel)
      : transport_(transport),
        signer_(signer),
        deadline_(Clock::now() + options.TimeLimit),
        cancel_(cancel) {}

  void ReadDirectory(const std::string& url) {
    const TransportResponse response = transport_.Get(url);
    CheckAnswered(response);
    if (response.Status != 200) ThrowProblem(response);
    directory_ = ParseJson(response.Body);
  }
  const json& Directory() const { return directory_; }

  // Asks for an account with this key: 200 means that the CA already had one, 201 that it made
  // one. kid_ is still empty while this request is signed; the Location header then fills it for
  // the requests that follow.
  void FindAccount() {
    const TransportResponse response =
        Post(RequiredString(directory_, "newAccount"), json{{"termsOfServiceAgreed", true}});
    if (response.Status != 200 && response.Status != 201) ThrowProblem(response);
    kid_ = Header(response, "location");
    if (kid_.empty()) throw OrderStop{OrderFailure::kRefused, "the CA named no account"};
  }

  // The payload, or nothing for POST-as-GET.
  TransportResponse Post(const std::string& url, const std::optional<json>& payload) {
    // Sends at most twice: the second round happens only after a badNonce answer to the first, and
    // whatever comes back then goes to the caller. Error statuses are returned, not thrown, so
    // each caller decides which statuses it accepts.
    for (int attempt = 0;; ++attempt) {
      CheckTime();
      if (nonce_.empty()) FetchNonce();
      const std::string body = signer_.Sign(url, nonce_, kid_, payload);
      if (body.empty()) throw OrderStop{OrderFailure::kRefused, "the request could not be signed"};
      // A nonce is good for one request. It is dropped before sending, so that it is not used
      // again if the transport fails and CheckAnswered throws.
      nonce_.clear();
      TransportResponse response = transport_.PostJose(url, body);
      CheckAnswered(response);
      // Kept for the next request, which saves a HEAD. If the header is missing, nonce_ stays
      // empty and the next round fetches one.
      nonce_ = Header(response, "replay-nonce");
      // A nonce can go stale between two requests; the answer brings a new one.
      if (attempt == 0 && response.Status >= 400 &&
          ProblemType(response) == std::string(kProblemPrefix) + "badNonce") {
        continue;
      }
      return response;
    }
  }

  // POST-as-GET of an object that must come back 200 with JSON.
  std::pair<json, TransportResponse> Fetch(const std::string& url) {
    TransportResponse response = Post(url, std::nullopt);
    if (response.Status != 200) ThrowProblem(response);
    // The body is parsed before the response is moved into the pair, since braces evaluate from
    // left to right. The response goes along because its Retry-After sets the next wait.
    return {ParseJson(response.Body), std::move(response)};
  }

  // Sleeps `interval`, cut short by the deadline (then kTimedOut) and
  // checked against the cancel flag.
  void Wait(std::chrono::milliseconds interval) {
    const auto until = std::min(Clock::now() + interval, deadline_);
    while (Clock::now() < until) {
      CheckCancel();
      // Sleeps in slices of at most 50 ms, so a cancel is noticed soon even when the CA asked for
      // a wait of minutes.
      std::this_thread::sleep_for(std::min<Clock::duration>(kCancelCheck, until - Clock::now()));
    }
    CheckTime();
  }

  // Cancellation is looked at first, so an order that is both cancelled and late ends as
  // kCancelled.
  void CheckTime() const {
    CheckCancel();
    if (Clock::now() >= deadline_) {
      throw OrderStop{OrderFailure::kTimedOut, "the order did not finish in time"};
    }
  }

 private:
  void CheckCancel() const {
    if (cancel_ != nullptr && cancel_->load()) throw OrderStop{OrderFailure::kCancelled, {}};
  }

  // Run after each request. A cancel that came while the request was under way wins over its
  // result, even over a failed connection.
  void CheckAnswered(const TransportResponse& response) const {
    CheckCancel();
    if (response.Status == 0) throw OrderStop{OrderFailure::kUnreachable, response.Error};
  }

  // Post calls this when no earlier answer left a nonce. The status is not examined: the header is
  // all that is needed.
  void FetchNonce() {
    const TransportResponse response = transport_.Head(RequiredString(directory_, "newNonce"));
    CheckAnswered(response);
    nonce_ = Header(response, "replay-nonce");
    if (nonce_.empty()) throw OrderStop{OrderFailure::kRefused, "the CA gave no nonce"};
  }

  Transport& transport_;
  const AccountSigner& signer_;
  // Fixed when the conversation is constructed, so the directory and account requests use up the
  // time limit too. The steady clock keeps it unaffected by changes to the system time.
  const Clock::time_point deadline_;
  // May be null when the caller does not want to cancel.
  const std::atomic<bool>* cancel_;
  json directory_;
  // Empty means that a fresh one must be fetched before signing.
  std::string nonce_;
  // The account's URL, empty until FindAccount has succeeded.
  std::string kid_;
};

// Builds, for a host name, {"identifiers":[{"type":"dns","value":"files.example.org"}]}, with
// "profile" and "notAfter" added only when they apply.
json NewOrderPayload(const Identifier& identifier, const OrderOptions& options,
                     const json& directory) {
  json payload = {{"identifiers",
                   json::array({{{"type", identifier.Type == Identifier::Kind::kIp ? "ip" : "dns"},
                                 {"value", identifier.Value}}})}};
  if (identifier.Type == Identifier::Kind::kIp && !options.Profile.empty()) {
    const json meta = directory.value("meta", json::object());
    const auto profiles = meta.find("profiles");
    // A profile that the directory does not list is left out rather than sent, so the order goes
    // ahead with the CA's own choice.
    if (profiles != meta.end() && profiles->is_object() && profiles->contains(options.Profile)) {
      payload["profile"] = options.Profile;
    }
  }
  if (options.NotAfter) payload["notAfter"] = Rfc3339(*options.NotAfter);
  return payload;
}

// Why the CA found an authorization invalid: the failed challenge's error.
std::string InvalidReason(const json& authorization) {
  const json challenges = authorization.value("challenges", json::array());
  if (challenges.is_array()) {
    for (const json& challenge : challenges) {
      if (!challenge.is_object()) continue;
      const auto error = challenge.find("error");
      // The first challenge with an error object gives the reason; those without one are passed
      // over.
      if (error != challenge.end() && error->is_object()) return ProblemWords(*error, 0);
    }
  }
  return "the CA could not confirm the answer";
}

// The pointer leads into `authorization` and is good only until that object is changed or
// reassigned. Null means that the CA does not offer this kind.
const json* OfferedChallenge(const json& authorization, ChallengeKind kind) {
  const auto challenges = authorization.find("challenges");
  if (challenges == authorization.end() || !challenges->is_array()) return nullptr;
  for (const json& challenge : *challenges) {
    if (challenge.is_object() && StringMember(challenge, "type") == ChallengeTypeName(kind)) {
      return &challenge;
    }
  }
  return nullptr;
}

// Proves control for one authorization: publishes a single answer, tells the CA to check it, then
// polls until the status leaves "pending". Returns only when the authorization is valid; any other
// outcome is thrown as OrderStop.
void Authorize(Conversation& conversation, const AccountSigner& signer,
               const std::string& authorizationUrl, const Identifier& identifier,
               ChallengeResponder& responder) {
  auto [authorization, response] = conversation.Fetch(authorizationUrl);
  const std::string status = StringMember(authorization, "status");
  // The CA may hand out an authorization that is already valid; then nothing is published and no
  // challenge is started.
  if (status == "valid") return;
  if (status != "pending") {
    throw OrderStop{OrderFailure::kChallengeFailed, status == "invalid"
                                                        ? InvalidReason(authorization)
                                                        : "the authorization is " + status};
  }
  // Declared before anything is published and kept to the end of the function, so the answer stays
  // up during all the polling and is withdrawn on return or throw.
  PublishedAnswers published(responder);
  std::string challengeUrl;
  for (ChallengeKind kind : responder.Answerable(identifier)) {
    const json* challenge = OfferedChallenge(authorization, kind);
    if (challenge == nullptr) continue;
    // Token and URL are copied out here, because the polling below overwrites `authorization`,
    // into which `challenge` points.
    const std::string token = StringMember(*challenge, "token");
    const std::string url = StringMember(*challenge, "url");
    if (!IsBase64UrlText(token) || url.empty()) {
      throw OrderStop{OrderFailure::kRefused, "the CA's challenge is malformed"};
    }
    // The key authorization is the token, a dot and the account key's thumbprint. When Publish
    // returns false, nothing is recorded for withdrawal and the next kind gets its turn.
    if (!responder.Publish(kind, identifier, token, token + "." + signer.Thumbprint())) continue;
    published.Add(kind, token);
    challengeUrl = url;
    break;
  }
  // Reached with an empty URL when the responder named no kind, the CA offered none of them, or
  // each Publish failed.
  if (challengeUrl.empty()) {
    throw OrderStop{OrderFailure::kNotForwarded, "no kind of challenge could be answered"};
  }
  // An empty JSON object, not an absent payload, is what tells the CA to start checking; without a
  // payload this would merely read the challenge. The answer must already be published by now.
  const TransportResponse started = conversation.Post(challengeUrl, json::object());
  if (started.Status != 200) ThrowProblem(started);
  for (;;) {
    // Fetches before the first wait, so a quick check costs no pause. Each wait then follows the
    // Retry-After of the latest answer.
    std::tie(authorization, response) = conversation.Fetch(authorizationUrl);
    const std::string now = StringMember(authorization, "status");
    if (now == "valid") return;
    if (now != "pending") {
      throw OrderStop{OrderFailure::kChallengeFailed, now == "invalid"
                                                          ? InvalidReason(authorization)
                                                          : "the authorization is " + now};
    }
    conversation.Wait(PollInterval(response));
  }
}

// Polls the order while the CA works on it; returns it once it leaves the
// given status.
std::pair<json, TransportResponse> AwaitOrder(Conversation& conversation,
                                              const std::string& orderUrl, json order,
                                              TransportResponse response,
                                              const std::string& busyStatus) {
  // `order` and `response` must come from the same answer, as the first wait uses that answer's
  // Retry-After. An order that has already left the busy status is returned without a request. The
  // loop has no count of its own: Wait and Fetch end it by throwing at the deadline or on cancel.
  while (StringMember(order, "status") == busyStatus) {
    conversation.Wait(PollInterval(response));
    std::tie(order, response) = conversation.Fetch(orderUrl);
  }
  return {std::move(order), std::move(response)};
}

// Throws unless the order has the expected status. For example, "processing" where "ready" is
// expected ends as kRefused with "the order is processing", while "invalid" ends as
// kChallengeFailed. An error object in the order replaces that text with the CA's words.
void CheckOrderStatus(const json& order, const std::string& expected) {
  const std::string status = StringMember(order, "status");
  if (status == expected) return;
  std::string detail = "the order is " + (status.empty() ? std::string("without status") : status);
  const auto error = order.find("error");
  if (error != order.end() && error->is_object()) detail = ProblemWords(*error, 0);
  throw OrderStop{status == "invalid" ? OrderFailure::kChallengeFailed : OrderFailure::kRefused,
                  detail};
}

// Runs the whole order in the sequence that the protocol demands, each step using URLs from an
// earlier answer. It returns only with a certificate that matches the new key; all failures leave
// as exceptions, which Obtain turns into a result.
IssuedCertificate RunOrder(Conversation& conversation, const AccountSigner& signer,
                           const std::string& directoryUrl, const Identifier& identifier,
                           ChallengeResponder& responder, const OrderOptions& options) {
  conversation.ReadDirectory(directoryUrl);
  conversation.FindAccount();

  TransportResponse created =
      conversation.Post(RequiredString(conversation.Directory(), "newOrder"),
                        NewOrderPayload(identifier, options, conversation.Directory()));
  if (created.Status != 201 && created.Status != 200) ThrowProblem(created);
  // The order's URL comes only in this header, not in the body, and the polling below needs it.
  const std::string orderUrl = Header(created, "location");
  if (orderUrl.empty()) throw OrderStop{OrderFailure::kRefused, "the CA named no order"};
  json order = ParseJson(created.Body);

  const auto authorizations = order.find("authorizations");
  if (authorizations == order.end() || !authorizations->is_array()) {
    throw OrderStop{OrderFailure::kRefused, "the CA's order lacks \"authorizations\""};
  }
  // One at a time: each answer is withdrawn before the next authorization begins.
  for (const json& url : *authorizations) {
    if (!url.is_string()) throw OrderStop{OrderFailure::kRefused, "the CA's order is malformed"};
    Authorize(conversation, signer, url.get<std::string>(), identifier, responder);
  }

  // Fetched again because the copy from newOrder predates the authorizations. The CA may take a
  // moment to move the order from "pending" to "ready".
  auto [ready, readyResponse] = conversation.Fetch(orderUrl);
  std::tie(ready, readyResponse) =
      AwaitOrder(conversation, orderUrl, std::move(ready), std::move(readyResponse), "pending");
  CheckOrderStatus(ready, "ready");

  // Made only once the order is ready, so a failed challenge costs no key. The private key stays
  // in `request` and is handed out with the chain at the end.
  const auto request = MakeSigningRequest(identifier);
  if (!request)
    throw OrderStop{OrderFailure::kRefused, "the certificate request could not be made"};
  TransportResponse finalized = conversation.Post(RequiredString(ready, "finalize"),
                                                  json{{"csr", Base64UrlEncode(request->Der)}});
  if (finalized.Status != 200) ThrowProblem(finalized);
  json done = ParseJson(finalized.Body);
  // The answer to finalize is itself the order, so polling starts from it; a CA that issues at
  // once needs no further fetch here.
  std::tie(done, finalized) =
      AwaitOrder(conversation, orderUrl, std::move(done), std::move(finalized), "processing");
  CheckOrderStatus(done, "valid");

  // Uses Post and not Fetch, because the body is a PEM chain and would fail as JSON.
  const TransportResponse chain =
      conversation.Post(RequiredString(done, "certificate"), std::nullopt);
  if (chain.Status != 200) ThrowProblem(chain);
  // Compares the certificate with the key just made, so the caller never receives a pair that does
  // not belong together.
  const auto facts = ReadIssuedChain(chain.Body, request->KeyPem);
  if (!facts) throw OrderStop{OrderFailure::kRefused, "the CA sent no certificate for the key"};
  return IssuedCertificate{chain.Body, request->KeyPem, facts->NotBefore, facts->NotAfter,
                           facts->IssuerName};
}

}  // namespace

// The key and the transport are kept by reference and must outlive the client.
Client::Client(std::string directoryUrl, const AccountKey& key, Transport& transport)
    : directoryUrl_(std::move(directoryUrl)), key_(key), transport_(transport) {}

// Failures of the conversation come back in the result, not as OrderStop: either Certificate is
// set and Failure is kNone, or Certificate is empty and Failure says why.
OrderResult Client::Obtain(const Identifier& identifier, ChallengeResponder& responder,
                           const OrderOptions& options, const std::atomic<bool>* cancel) {
  OrderResult result;
  // Checked before any request, so an unusable key fails without contacting the CA. The signer
  // must also outlive the conversation, which refers to it.
  const auto signer = AccountSigner::FromPem(key_.Pem());
  if (!signer) {
    result.Failure = OrderFailure::kRefused;
    result.Detail = "the account key is not a P-256 key";
    return result;
  }
  Conversation conversation(transport_, *signer, options, cancel);
  try {
    result.Certificate =
        RunOrder(conversation, *signer, directoryUrl_, identifier, responder, options);
  } catch (const OrderStop& stop) {
    result.Failure = stop.Failure;
    result.Detail = stop.Detail;
  } catch (const nlohmann::json::exception&) {
    // Catches type errors from JSON lookups that the explicit checks do not cover.
    result.Failure = OrderFailure::kRefused;
    result.Detail = "the CA's answer is malformed";
  }
  return result;
}

}  // namespace nubrik::acme
