#include "sip/req_proc.hpp"

namespace {

// Every response the server builds carries this To tag, whatever the request.
constexpr std::string_view kToTag = ";tag=qarvimet";

// The bytes of the response besides the caller's texts, the five other echoed values and the
// Via lines; each Via line adds its value and "Via: " with CR LF.
constexpr std::size_t kFixedLength = 107;
constexpr std::size_t kViaLineLength = 7;

}  // namespace

const std::string& TagReqProc::valueOrEmpty(std::string_view fullName) const {
    static const std::string kEmpty;
    const std::string* value = FindHeader(fullName);
    return value != nullptr ? *value : kEmpty;
}

int TagReqProc::BuildShortResponse(std::string_view statusCode, std::string_view reason,
                                   std::string& out) const {
    out.clear();
    out.append("SIP/2.0 ").append(statusCode).append(" ").append(reason).append("\r\n");
    out.append("Via: ").append(TopVia()).append("\r\n");
    out.append("From: ").append(valueOrEmpty("From")).append("\r\n");
    out.append("To: ").append(valueOrEmpty("To")).append(kToTag).append("\r\n");
    out.append("Call-ID: ").append(valueOrEmpty("Call-ID")).append("\r\n");
    out.append("CSeq: ").append(valueOrEmpty("CSeq")).append("\r\n");
    out.append("Content-Length: 0\r\n\r\n");
    return static_cast<int>(out.size());
}

int TagReqProc::BuildResponse(std::string_view statusCode, std::string_view reason,
                              std::string_view extraHeaders, std::string& out) const {
    // A header the request lacks is echoed as an empty line, so no header is required; one the
    // request wrote in its compact form or another letter case is echoed under its full name.
    const std::string& cseq = valueOrEmpty("CSeq");
    const std::string& callId = valueOrEmpty("Call-ID");
    const std::string& contact = valueOrEmpty("Contact");
    const std::string& to = valueOrEmpty("To");
    const std::string& from = valueOrEmpty("From");
    // Every Via line of the request, in order, so that a proxy that relayed the request finds
    // its own Via on top of the answer; a request without Via gets one empty Via line.
    const std::span<const std::string> vias = ViaLines();
    std::size_t viaBytes = 0;
    for (const std::string& via : vias) viaBytes += via.size() + kViaLineLength;

    out.clear();
    out.reserve(kFixedLength + statusCode.size() + reason.size() + extraHeaders.size() +
                cseq.size() + callId.size() + contact.size() + to.size() + from.size() +
                viaBytes);
    out.append("SIP/2.0 ").append(statusCode).append(" ").append(reason).append("\r\n");
    if (vias.empty()) out.append("Via: \r\n");
    for (const std::string& via : vias) out.append("Via: ").append(via).append("\r\n");
    out.append("From: ").append(from).append("\r\n");
    out.append("To: ").append(to).append(kToTag).append("\r\n");
    out.append("Max-Forwards: 70\r\n");
    out.append("Contact: ").append(contact).append("\r\n");
    out.append("Call-ID: ").append(callId).append("\r\n");
    out.append("CSeq: ").append(cseq).append("\r\n");
    out.append(extraHeaders);
    out.append("Content-Length: 0\r\n\r\n");
    return static_cast<int>(out.size());
}
