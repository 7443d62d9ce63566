// The page's script: keeps every board's panel current from the event stream (/events) and draws each sensor's
// history from /api/v1/history with Chart.js. The page holds the values without it.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
'use strict';

(function () {
    const main = document.getElementById('boards');
    const connection = document.getElementById('connection');
    const ranges = document.getElementById('ranges');
    const history = main.dataset.history === '1' && typeof Chart !== 'undefined';
    const charts = new Map(); // "key/channel": {chart, key, channel, box}
    let range = 'hour';

    function el(tag, cls, text) {
        const e = document.createElement(tag);
        if (cls)
            e.className = cls;
        if (text !== undefined && text !== null)
            e.textContent = text;
        return e;
    }
    function timeEl(iso) {
        const t = el('time', null, new Date(iso).toLocaleString());
        t.dateTime = iso;
        return t;
    }
    // As the program writes a temperature: every digit it has, at most four decimals, at least one.
    function number(v) {
        let s = v.toFixed(4).replace(/0+$/, '');
        return s.endsWith('.') ? s + '0' : s;
    }

    function section(b) {
        let s = document.getElementById('board-' + b.key);
        if (s)
            return s;
        s = el('section');
        s.id = 'board-' + b.key;
        s.dataset.key = b.key;
        const sensors = el('div', 'sensors');
        for (const channel of [1, 2]) {
            const a = el('article', 'sensor ch' + channel);
            a.dataset.channel = channel;
            a.append(el('h3'), el('div', 'live'), el('div', 'chart'));
            sensors.append(a);
        }
        s.append(el('h2'), el('p', 'bstate'), sensors);
        main.append(s);
        return s;
    }

    function showSensor(a, b, x) {
        a.className = 'sensor ch' + x.channel + (x.current ? '' : ' old') + (x.present ? '' : ' absent');
        a.querySelector('h3').replaceChildren('1-Wire n. ' + x.channel + ' ',
                                              el('span', 'sname', x.present ? (x.name || '') : ''));
        const parts = [];
        if (x.present) {
            parts.push(el('p', 'temp', x.temperature !== null ? number(x.temperature) + ' °C' : '–'));
            const alarm = x.alarm === null ? 'unknown' : (x.alarm ? 'on' : 'off');
            const dl = el('dl');
            const read = el('dd', 'read');
            read.append(timeEl(x.time));
            dl.append(el('dt', null, 'ROM code'), el('dd', 'rom', x.rom), el('dt', null, 'Alarm'),
                      el('dd', 'alarm ' + alarm, x.alarm === null ? 'not read yet' : alarm), el('dt', null, 'TH'),
                      el('dd', 'th', x.th + ' °C'), el('dt', null, 'TL'), el('dd', 'tl', x.tl + ' °C'),
                      el('dt', null, 'Read'), read);
            parts.push(dl);
        }
        if (x.status)
            parts.push(el('p', 'status', x.status));
        a.querySelector('.live').replaceChildren(...parts);
        if (history && x.present)
            addChart(a, b.key, x.channel);
    }

    function showBoard(b) {
        const s = section(b);
        s.className = 'board ' + b.state;
        s.querySelector('h2').replaceChildren(el('span', 'bname', b.name || ''), ' ',
                                              el('span', 'baddr', b.address !== null ? 'board ' + b.address
                                                                                    : 'point to point'));
        const p = s.querySelector('.bstate');
        p.replaceChildren('firmware ' + (b.release || '?') + ' · ', el('strong', null, b.status));
        if (b.state === 'silent' && b.answered)
            p.append(' · last answered ', timeEl(b.answered));
        const articles = s.querySelectorAll('article.sensor');
        b.sensors.forEach((x, i) => showSensor(articles[i], b, x));
    }

    function said(text, state) {
        connection.textContent = text;
        connection.className = state;
    }

    // The first event of every connection is the whole line, so a page that lost its connection is right again
    // as soon as it is back; the browser reconnects by itself, and this page when the browser gives up.
    function connect() {
        const source = new EventSource('/events');
        source.addEventListener('boards', (e) => {
            JSON.parse(e.data).boards.forEach(showBoard);
            said('live', 'live');
        });
        source.addEventListener('board', (e) => showBoard(JSON.parse(e.data)));
        source.onerror = () => {
            said('connection lost: trying again', 'lost');
            if (source.readyState === EventSource.CLOSED)
                setTimeout(connect, 5000);
        };
    }

    // Charts: one query at a time, so that a page of many sensors never floods the server.
    function flatten(lines) {
        const out = [];
        lines.forEach((line, i) => {
            if (i > 0)
                out.push({x: line[0][0], y: null});
            for (const p of line)
                out.push({x: p[0], y: p[1]});
        });
        return out;
    }
    function tick(v) {
        const d = new Date(v);
        return range === 'week' ? d.toLocaleDateString([], {weekday: 'short', day: 'numeric'})
                                : d.toLocaleTimeString([], {hour: '2-digit', minute: '2-digit'});
    }
    function addChart(article, key, channel) {
        const id = key + '/' + channel;
        if (charts.has(id))
            return;
        const box = article.querySelector('.chart');
        const canvas = el('canvas');
        canvas.setAttribute('role', 'img');
        canvas.setAttribute('aria-label', 'History of channel ' + channel);
        box.replaceChildren(canvas);
        const line = (label, colour, dash) => ({label: label, data: [], borderColor: colour, backgroundColor: colour,
                                                borderDash: dash, borderWidth: dash.length ? 1 : 2, pointRadius: 0,
                                                spanGaps: false});
        const chart = new Chart(canvas, {
            type: 'line',
            data: {datasets: [line('°C', '#d00000', []), line('TH', '#6a6a6a', [6, 4]), line('TL', '#2050c0', [6, 4])]},
            options: {
                animation: false,
                parsing: false,
                normalized: true,
                maintainAspectRatio: false,
                scales: {x: {type: 'linear', ticks: {callback: tick, maxTicksLimit: 6}}},
                plugins: {
                    legend: {labels: {boxWidth: 12}},
                    tooltip: {callbacks: {title: (items) => new Date(items[0].parsed.x).toLocaleString()}},
                },
            },
        });
        charts.set(id, {chart: chart, key: key, channel: channel, box: box});
        refreshSoon();
    }
    async function load(c) {
        const r = await fetch('/api/v1/history?board=' + encodeURIComponent(c.key) + '&channel=' + c.channel +
                              '&range=' + range, {cache: 'no-store'});
        if (!r.ok)
            return;
        const h = await r.json();
        const sets = c.chart.data.datasets;
        sets[0].data = flatten(h.temperature);
        sets[1].data = flatten(h.th);
        sets[2].data = flatten(h.tl);
        c.chart.options.scales.x.min = h.from;
        c.chart.options.scales.x.max = h.to;
        c.chart.update('none');
        c.box.dataset.points = sets[0].data.filter((p) => p.y !== null).length;
        c.box.title = h.problem || '';
        c.box.dataset.range = h.range;
    }
    let timer = null;
    let loading = false;
    async function refresh() {
        timer = null;
        if (loading)
            return refreshSoon();
        loading = true;
        try {
            for (const c of charts.values())
                await load(c).catch(() => {});
        } finally {
            loading = false;
        }
        if (!timer)
            timer = setTimeout(refresh, range === 'hour' ? 20000 : 60000);
    }
    function refreshSoon() {
        if (timer)
            clearTimeout(timer);
        timer = setTimeout(refresh, 50);
    }

    for (const t of document.querySelectorAll('time[datetime]'))
        t.textContent = new Date(t.dateTime).toLocaleString();
    if (history) {
        ranges.hidden = false;
        for (const button of ranges.querySelectorAll('button'))
            button.addEventListener('click', () => {
                range = button.dataset.range;
                for (const other of ranges.querySelectorAll('button'))
                    other.setAttribute('aria-pressed', other === button ? 'true' : 'false');
                refreshSoon();
            });
        for (const a of main.querySelectorAll('article.sensor:not(.absent)'))
            if (a.querySelector('.rom'))
                addChart(a, a.closest('section').dataset.key, Number(a.dataset.channel));
    }
    said('connecting…', 'lost');
    connect();
})();
