#pragma once
// The automation channel's "webview" command: lists the open web views, and
// drives a page, as a player's taps would, for the binary tests.
namespace tv {
class Automation;
void addWebViewCommands(Automation& automation);
}  // namespace tv
