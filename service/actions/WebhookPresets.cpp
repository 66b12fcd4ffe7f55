#include "service/actions/WebhookPresets.h"

namespace orl {

const char* const kGenericWebhookBody =
    R"({"test": "<%TEST_NAME%>", "state": "<%TEST_STATUS%>", "detail": "<%TEST_ERROR_DETAILS%>", )"
    R"("time": "<%TEST_TIME%>", "value": <%TEST_VALUE%>, "link": "<%TEST_LINK%>", )"
    R"("type": "<%TEST_TYPE%>", "repeat": <%REPEAT_COUNT%>})";

const std::vector<WebhookPreset>& WebhookPresets() {
  // One line of text for the chat tools: name, state, time, detail, link.
  static const std::vector<WebhookPreset> presets = {
      {"generic", "Generic JSON", "POST", "https://example.com/webhook", "", kGenericWebhookBody},
      // Incoming webhooks: a "text" field; Slack and the tools that accept its format.
      {"slack", "Slack-compatible incoming webhook", "POST",
       "https://hooks.slack.com/services/TEAM_ID/CHANNEL_ID/SECRET", "",
       R"({"text": "<%TEST_NAME%>: <%TEST_STATUS%> at <%TEST_TIME%>\n<%TEST_ERROR_DETAILS%>\n<%TEST_LINK%>"})"},
      // Workflows' "Post to a channel when a webhook request is received": a message whose attachment
      // is an Adaptive Card.
      {"teams", "Microsoft Teams workflow (Adaptive Card)", "POST",
       "https://WORKFLOW_HOST/workflows/WORKFLOW_ID/triggers/manual/paths/invoke?api-version=2016-06-01&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=SIGNATURE",
       "",
       R"({"type": "message", "attachments": [{"contentType": "application/vnd.microsoft.card.adaptive", )"
       R"("contentUrl": null, "content": {"$schema": "http://adaptivecards.io/schemas/adaptive-card.json", )"
       R"("type": "AdaptiveCard", "version": "1.4", "body": [)"
       R"({"type": "TextBlock", "size": "Medium", "weight": "Bolder", "wrap": true, "text": "<%TEST_NAME%>: <%TEST_STATUS%>"}, )"
       R"({"type": "TextBlock", "wrap": true, "text": "<%TEST_ERROR_DETAILS%>"}, )"
       R"({"type": "FactSet", "facts": [{"title": "Time", "value": "<%TEST_TIME%>"}, {"title": "Test type", "value": "<%TEST_TYPE%>"}]}], )"
       R"("actions": [{"type": "Action.OpenUrl", "title": "Open the test", "url": "<%TEST_LINK%>"}]}}]})"},
      {"discord", "Discord", "POST", "https://discord.com/api/webhooks/WEBHOOK_ID/WEBHOOK_TOKEN", "",
       R"({"content": "<%TEST_NAME%>: <%TEST_STATUS%> at <%TEST_TIME%>\n<%TEST_ERROR_DETAILS%>\n<%TEST_LINK%>"})"},
      // JSON publishing goes to the server's root; the topic is in the body.
      {"ntfy", "ntfy", "POST", "https://ntfy.sh/", "",
       R"({"topic": "TOPIC", "title": "<%TEST_NAME%>: <%TEST_STATUS%>", )"
       R"j("message": "<%TEST_ERROR_DETAILS%> (<%TEST_TIME%>)", "priority": 4, "tags": ["warning"], "click": "<%TEST_LINK%>"})j"},
      {"gotify", "Gotify", "POST", "https://GOTIFY_HOST/message", "X-Gotify-Key: APP_TOKEN",
       R"j({"title": "<%TEST_NAME%>: <%TEST_STATUS%>", "message": "<%TEST_ERROR_DETAILS%> (<%TEST_TIME%>)\n<%TEST_LINK%>", "priority": 5})j"},
      {"telegram", "Telegram Bot API (sendMessage)", "POST", "https://api.telegram.org/botBOT_TOKEN/sendMessage", "",
       R"({"chat_id": "CHAT_ID", "text": "<%TEST_NAME%>: <%TEST_STATUS%> at <%TEST_TIME%>\n<%TEST_ERROR_DETAILS%>\n<%TEST_LINK%>"})"},
      // Sending a room message is a PUT with a transaction id that is new for every message.
      {"matrix", "Matrix (m.room.message)", "PUT",
       "https://MATRIX_HOST/_matrix/client/v3/rooms/ROOM_ID/send/m.room.message/<%TRANSACTION_ID%>",
       "Authorization: Bearer ACCESS_TOKEN",
       R"({"msgtype": "m.text", "body": "<%TEST_NAME%>: <%TEST_STATUS%> at <%TEST_TIME%>\n<%TEST_ERROR_DETAILS%>\n<%TEST_LINK%>"})"},
  };
  return presets;
}

}  // namespace orl
