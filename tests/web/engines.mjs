// The three browser engines the page is tested in, each from Debian and
// each behind the same few calls, so that one suite runs in all of them:
//
//   chromium  Debian's chromium, driven by playwright-core
//   firefox   Debian's firefox-esr, through WebDriver BiDi (puppeteer-core)
//   webkit    Debian's WebKitWebDriver and MiniBrowser, through WebDriver
//             (selenium-webdriver); needs a display (xvfb-run)
//
// launch() gives a browser with open(url) and close(); a page has
// evaluate(fn, arg), setFiles(selector, paths), click(selector), press(key),
// viewport(width, height), screenshot(path) and close().
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export function findOnPath(name) {
  for (const folder of (process.env.PATH ?? "").split(path.delimiter)) {
    const candidate = path.join(folder, name);
    if (fs.existsSync(candidate)) {
      return candidate;
    }
  }
  return null;
}

const chromiumFlags = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

async function launchChromium() {
  const { chromium } = await import("playwright-core");
  const browser = await chromium.launch({
    executablePath: process.env.KALSTERN_CHROMIUM || findOnPath("chromium"),
    args: chromiumFlags,
  });
  const context = await browser.newContext();
  return {
    async open(url) {
      const page = await context.newPage();
      const errors = [];
      const requests = [];
      page.on("pageerror", (error) => errors.push(String(error)));
      page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
      page.on("request", (request) => requests.push(request.url()));
      await page.goto(url);
      return {
        errors,
        requests,
        playwright: page,
        evaluate: (fn, arg) => page.evaluate(fn, arg),
        setFiles: (selector, paths) => page.setInputFiles(selector, paths),
        click: (selector) => page.click(selector),
        press: (key) => page.keyboard.press(key),
        viewport: (width, height) => page.setViewportSize({ width, height }),
        screenshot: (file) => page.screenshot({ path: file, fullPage: true }),
        close: () => page.close(),
      };
    },
    close: () => browser.close(),
  };
}

async function launchFirefox() {
  const puppeteer = (await import("puppeteer-core")).default;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "kalstern-firefox-"));
  const browser = await puppeteer.launch({
    browser: "firefox",
    executablePath:
      process.env.KALSTERN_FIREFOX || findOnPath("firefox-esr") || findOnPath("firefox"),
    headless: true,
    userDataDir: profile,
    extraPrefsFirefox: {
      // No connection of its own: updates, telemetry, captive portal checks.
      "network.captive-portal-service.enabled": false,
      "app.update.enabled": false,
      "toolkit.telemetry.enabled": false,
    },
  });
  return {
    async open(url) {
      const page = await browser.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(String(error)));
      await page.goto(url);
      return {
        errors,
        evaluate: (fn, arg) => page.evaluate(fn, arg),
        async setFiles(selector, paths) {
          const input = await page.$(selector);
          await input.uploadFile(...paths);
        },
        click: (selector) => page.click(selector),
        press: (key) => page.keyboard.press(key),
        viewport: (width, height) => page.setViewport({ width, height }),
        screenshot: (file) => page.screenshot({ path: file, fullPage: true }),
        close: () => page.close(),
      };
    },
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function launchWebKit() {
  const { Builder, By } = await import("selenium-webdriver");
  const port = await freePort();
  const driverProgram = process.env.KALSTERN_WEBKIT_DRIVER || findOnPath("WebKitWebDriver");
  const server = spawn(driverProgram, [`--port=${port}`, "--host=127.0.0.1"], { stdio: "ignore" });
  const miniBrowser =
    process.env.KALSTERN_MINIBROWSER ||
    fs
      .readdirSync("/usr/lib")
      .map((arch) => `/usr/lib/${arch}/webkit2gtk-4.1/MiniBrowser`)
      .find((candidate) => fs.existsSync(candidate));
  let driver = null;
  for (let tries = 0; driver === null; ++tries) {
    try {
      driver = await new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({
          browserName: "MiniBrowser",
          "webkitgtk:browserOptions": { binary: miniBrowser, args: ["--automation"] },
        })
        .build();
    } catch (error) {
      if (tries > 50) {
        server.kill();
        throw error;
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  const run = (fn, arg) => driver.executeScript(`return (${fn})(arguments[0]);`, arg);
  const keys = { Tab: "\uE004", Enter: "\uE007", Space: " " };
  return {
    // One page at a time, in the one window.
    async open(url) {
      await driver.get(url);
      return {
        errors: [],
        evaluate: run,
        async setFiles(selector, paths) {
          await (await driver.findElement(By.css(selector))).sendKeys(paths.join("\n"));
        },
        click: async (selector) => (await driver.findElement(By.css(selector))).click(),
        press: async (key) =>
          driver
            .actions()
            .sendKeys(keys[key] ?? key)
            .perform(),
        viewport: (width, height) => driver.manage().window().setRect({ width, height }),
        async screenshot(file) {
          fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
        },
        close: async () => {},
      };
    },
    async close() {
      await driver.quit();
      server.kill();
    },
  };
}

// The engines, each with the name of its processes (for their memory).
export const engines = [
  { name: "chromium", launch: launchChromium, processes: /chrom/ },
  { name: "firefox", launch: launchFirefox, processes: /firefox/ },
  { name: "webkit", launch: launchWebKit, processes: /WebKit/ },
];
