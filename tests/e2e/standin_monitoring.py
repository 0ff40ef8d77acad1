"""Stand-in endpoints for monitoring e-mails, the health check URL and the
metrics link.

install(svc) adds the routes; per-account state lives in
Account.data["monitoring"] (see monitoring_state). Test-side helpers:
  monitoring_state(svc, account)     the state dict below
  metrics_link(svc, account)         the link GET /metrics/usage/ answers now

State keys: config (the whole monitoring configuration as last PUT),
metrics_available, metrics_generation (bumped by POST /refresh-metrics-token/),
notifications_resumed (PUTs that asked to resume API notifications),
test_emails (one list of recipients per test e-mail sent).

The API domains that continuous monitoring changes are the apis2 state of
standin_apis.
"""

import base64
import binascii

import standin as st

CONFIG_KEYS = {
    "sendDailyMonitoring": bool,
    "monitoringRecipients": list,
    "alertRecipient": str,
    "emergencyContact": str,
    "updateAPINotificationEpoch": bool,
}


def monitoring_state(svc, account: str) -> dict:
    acct = svc.add_account(account)
    return acct.data.setdefault("monitoring", {
        "config": {"sendDailyMonitoring": False, "monitoringRecipients": [], "alertRecipient": "",
                   "emergencyContact": "", "updateAPINotificationEpoch": False},
        "metrics_available": True,
        "metrics_generation": 1,
        "notifications_resumed": 0,
        "test_emails": [],
    })


def metrics_link(svc, account: str) -> str:
    state = monitoring_state(svc, account)
    return f"https://metrics.localhost/{account}/g{state['metrics_generation']}/d/overview"


def _state(call: st.Call) -> dict:
    return monitoring_state(call.svc, call.token.account)


def _admin_only(call: st.Call):
    if "m" not in call.token.rls:
        return st.error_reply(403, "admin role required")
    return None


def get_monitoring(call):
    return _admin_only(call) or st.reply(200, _state(call)["config"])


def put_monitoring(call):
    refusal = _admin_only(call)
    if refusal:
        return refusal
    try:
        body = call.json()
    except ValueError:
        return st.error_reply(400, "body is not JSON")
    if not isinstance(body, dict) or set(body) != set(CONFIG_KEYS):
        return st.error_reply(400, "monitoring configuration must have exactly the keys "
                                   + ", ".join(sorted(CONFIG_KEYS)))
    for key, kind in CONFIG_KEYS.items():
        if not isinstance(body[key], kind):
            return st.error_reply(400, f"{key} has the wrong type")
    if not all(isinstance(r, str) for r in body["monitoringRecipients"]):
        return st.error_reply(400, "monitoringRecipients must be strings")
    state = _state(call)
    if body["updateAPINotificationEpoch"]:
        state["notifications_resumed"] += 1
    state["config"] = body
    return st.reply(200)


def get_health_check(call):
    return st.reply(200, f"https://health.localhost/check/{call.token.account}")


def post_send_test_email(call):
    if call.record.body:
        return st.error_reply(400, "no body expected")
    state = _state(call)
    config = state["config"]
    recipients = list(config["monitoringRecipients"])
    if config["alertRecipient"]:
        recipients.append(config["alertRecipient"])
    if not recipients:
        return st.error_reply(409, "no recipients")
    state["test_emails"].append(recipients)
    for to in recipients:
        call.svc.emails.append({"to": to, "kind": "monitoring-test", "account": call.token.account})
    return st.reply(200)


def post_refresh_metrics_token(call):
    refusal = _admin_only(call)
    if refusal:
        return refusal
    if call.record.body:
        return st.error_reply(400, "no body expected")
    _state(call)["metrics_generation"] += 1
    return st.reply(200)


def get_metrics_usage(call):
    state = _state(call)
    if not state["metrics_available"]:
        return st.reply(404)
    if "url" not in call.query:
        return st.reply(200, metrics_link(call.svc, call.token.account))
    text = call.query["url"]
    try:
        if "=" in text:
            raise ValueError("padding")
        target = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)).decode()
    except (ValueError, binascii.Error):
        return st.error_reply(400, "url must be unpadded base64url")
    return st.reply(200, target)


def install(svc):
    """Adds the routes once; they survive reset()."""
    if getattr(svc, "_monitoring_routes_installed", False):
        return
    svc._monitoring_routes_installed = True
    svc.add_route("GET", "/monitoring/", get_monitoring)
    svc.add_route("PUT", "/monitoring/", put_monitoring)
    svc.add_route("POST", "/monitoring/send-test-email/", post_send_test_email)
    svc.add_route("GET", "/health-check/", get_health_check)
    svc.add_route("POST", "/refresh-metrics-token/", post_refresh_metrics_token)
    svc.add_route("GET", "/metrics/usage/", get_metrics_usage)
