'use strict';
const cards = new Map();
const lanes = new Map();

function card(lane) {
  let element = cards.get(lane);
  if (!element) {
    element = document.createElement('a');
    element.href = `/?lane=${lane}`;
    element.innerHTML = '<b></b> <span class="total"></span><div class="sale"></div><div class="counts"></div>';
    cards.set(lane, element);
    // In lane order, whatever order they come in.
    const after = [...cards.keys()].filter((k) => k > lane).sort((a, b) => a - b)[0];
    document.getElementById('lanes').insertBefore(element, after ? cards.get(after) : null);
  }
  return element;
}

function show(summary) {
  lanes.set(summary.lane, summary);
  const element = card(summary.lane);
  element.className = summary.open ? 'lane open' : 'lane';
  element.dataset.lane = summary.lane;
  element.children[0].textContent = `Lane ${summary.lane}`;
  element.children[1].textContent = summary.open ? `$${summary.total}` : '';
  element.children[2].textContent = summary.open ? `sale open, ${summary.items} items` : 'no sale open';
  element.children[3].textContent = `${summary.sales} sales, ${summary.clients} clients`;
}

function showSummary() {
  let open = 0, sales = 0;
  for (const lane of lanes.values()) {
    open += lane.open ? 1 : 0;
    sales += lane.sales;
  }
  document.getElementById('summary').textContent = `${lanes.size} lanes, ${open} sales open, ${sales} sales so far`;
}

let pending = false;
Till.open('/lanes', (message) => {
  for (const summary of message.lanes)
    show(summary);
  // Once a frame, however many messages came.
  if (!pending) {
    pending = true;
    requestAnimationFrame(() => { pending = false; showSummary(); });
  }
}, (up) => Till.showLink(document.getElementById('link'), up, 'the store'));
