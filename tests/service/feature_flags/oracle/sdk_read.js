#!/usr/bin/env node
// Reads one text setting with the feature-flag service's own SDK and prints the answer as
// one JSON line: {"value": "..."}. It stands beside our reader as an oracle in the tests.
//
//   node sdk_read.js <base URL> <SDK key> <setting key> <default value>
//
// The SDK is asked the way the client asks: automatic polling, a 5-second wait for the
// first fetch, no user object. Its own log lines go to standard error.
"use strict";

const configcat = require("configcat-node");

async function main() {
  const [baseUrl, sdkKey, key, defaultValue] = process.argv.slice(2);
  if (defaultValue === undefined) {
    process.stderr.write("usage: sdk_read.js <base URL> <SDK key> <setting key> <default value>\n");
    process.exit(2);
  }
  const client = configcat.getClient(sdkKey, configcat.PollingMode.AutoPoll, {
    baseUrl,
    maxInitWaitTimeSeconds: 5,
    pollIntervalSeconds: 60,
    logger: configcat.createConsoleLogger(configcat.LogLevel.Warn),
  });
  try {
    const value = await client.getValueAsync(key, defaultValue);
    process.stdout.write(JSON.stringify({ value }) + "\n");
  } finally {
    client.dispose();
  }
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack ? error.stack : error) + "\n");
  process.exit(1);
});
