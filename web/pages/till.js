// What the till's pages share: a WebSocket to the till that says when it is
// lost and opens again by itself, and the stream's text with its tabs and
// line ends made visible.
'use strict';

const Till = {
  lane() {
    const lane = new URLSearchParams(location.search).get('lane');
    return lane ? Number(lane) : 1;
  },

  // Opens path on this page's own host; onMessage gets each JSON message,
  // onLink(true|false) each change of the link. A lost till is tried again
  // every second, then every few seconds.
  open(path, onMessage, onLink) {
    let pause = 1000;
    const connect = () => {
      const socket = new WebSocket(`ws://${location.host}${path}`);
      socket.onopen = () => { pause = 1000; onLink(true); };
      socket.onmessage = (event) => onMessage(JSON.parse(event.data));
      socket.onclose = () => {
        onLink(false);
        setTimeout(connect, pause);
        pause = Math.min(pause * 2, 5000);
      };
    };
    connect();
  },

  // The link's line at the top of a page.
  showLink(element, up, what) {
    element.textContent = up ? `Connected to ${what}` : 'The till has stopped or cannot be reached; trying again…';
    element.className = up ? 'link up' : 'link down';
  },

  // One line of the stream as text that shows its tabs (→), carriage
  // returns (␍) and line feed (↵).
  visible(text) {
    return text.replace(/\t/g, '→').replace(/\r/g, '␍').replace(/\n/g, '↵');
  },
};
