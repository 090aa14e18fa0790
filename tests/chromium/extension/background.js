// Runs the exchanges that the test's server hands out, one after the other,
// each through its own native-messaging port, and posts what came back.
importScripts("server.js");  // defines SERVER, written by the harness

function talk(exchange) {
  return new Promise((resolve) => {
    const started = Date.now();
    const messages = [];
    const done = (error) => resolve({host: exchange.host, messages, error, milliseconds: Date.now() - started});
    let port;
    try {
      port = chrome.runtime.connectNative(exchange.host);
    } catch (e) {
      done(String(e));
      return;
    }
    port.onMessage.addListener((message) => messages.push(message));
    port.onDisconnect.addListener(() => {
      const error = chrome.runtime.lastError;
      done(error ? error.message : null);
    });
    port.postMessage(exchange.message);
  });
}

async function run() {
  const exchanges = await (await fetch(SERVER + "/exchanges")).json();
  const results = [];
  for (const exchange of exchanges) results.push(await talk(exchange));
  await fetch(SERVER + "/results", {method: "POST", body: JSON.stringify({results})});
}

run().catch((e) => fetch(SERVER + "/results", {method: "POST", body: JSON.stringify({failure: String(e)})}));
