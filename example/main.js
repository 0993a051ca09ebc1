// The example game, and a short tour of what a game gets from the runtime:
// it keeps a launch counter in the writable folder through the file service,
// loads its settings file through XMLHttpRequest, runs a timer, plays a
// short chime it ships, and every frame draws with WebGL a rotating triangle,
// a walking Spine skeleton, a turning DragonBones windmill beside it and a
// line of text that a 2D canvas drew and handed over as a bitmap.
(function () {
    'use strict';
    console.log('main: starting');

    // Files: read, bump and write back a counter in the writable folder.
    var files = jsb.FileUtils.getInstance();
    var counterPath = files.getWritablePath() + 'launches.txt';
    var launches = (parseInt(files.getStringFromFile(counterPath), 10) || 0) + 1;
    files.writeStringToFile(String(launches), counterPath);
    console.log('main: launch ' + launches + ', main.js found at ' + files.fullPathForFilename('main.js'));

    // HTTP: XMLHttpRequest reads the game's own files too, by a URL relative
    // to the bundle (http and https URLs go to the network). With the
    // response type "json" the response is the parsed object.
    var config = new XMLHttpRequest();
    config.responseType = 'json';
    config.open('GET', 'data/game-config.json');
    config.onload = function () {
        console.log('main: config ' + JSON.stringify(this.response));
    };
    config.onerror = function () {
        console.log('main: the config could not be loaded');
    };
    config.send();

    // Timers: the adapter's setInterval runs from the runtime's frame ticks.
    var seconds = 0;
    setInterval(function () {
        seconds++;
        console.log('main: timer ' + seconds + 's');
    }, 1000);

    // WebGL: "__gl" holds the functions; the constants are the standard ones.
    var gl = window.__gl;
    var GL = {
        FLOAT: 0x1406, UNSIGNED_BYTE: 0x1401, UNSIGNED_SHORT: 0x1403, TRIANGLES: 0x0004, TRIANGLE_STRIP: 0x0005,
        ARRAY_BUFFER: 0x8892, ELEMENT_ARRAY_BUFFER: 0x8893, STATIC_DRAW: 0x88E4, COLOR_BUFFER_BIT: 0x4000, BLEND: 0x0BE2,
        ONE: 1, ONE_MINUS_SRC_ALPHA: 0x0303, VIEWPORT: 0x0BA2,
        VERTEX_SHADER: 0x8B31, FRAGMENT_SHADER: 0x8B30, COMPILE_STATUS: 0x8B81, LINK_STATUS: 0x8B82,
        TEXTURE_2D: 0x0DE1, TEXTURE0: 0x84C0, RGBA: 0x1908, LINEAR: 0x2601, CLAMP_TO_EDGE: 0x812F,
        TEXTURE_MIN_FILTER: 0x2801, TEXTURE_MAG_FILTER: 0x2800, TEXTURE_WRAP_S: 0x2802, TEXTURE_WRAP_T: 0x2803
    };
    var viewport = gl.getParameter(GL.VIEWPORT);
    var width = viewport[2], height = viewport[3];

    function compile(type, source) {
        var shader = gl.createShader(type);
        gl.shaderSource(shader, source);
        gl.compileShader(shader);
        if (!gl.getShaderParameter(shader, GL.COMPILE_STATUS))
            throw new Error('shader: ' + gl.getShaderInfoLog(shader));
        return shader;
    }
    function program(vertexSource, fragmentSource) {
        var p = gl.createProgram();
        gl.attachShader(p, compile(GL.VERTEX_SHADER, vertexSource));
        gl.attachShader(p, compile(GL.FRAGMENT_SHADER, fragmentSource));
        gl.linkProgram(p);
        if (!gl.getProgramParameter(p, GL.LINK_STATUS))
            throw new Error('program: ' + gl.getProgramInfoLog(p));
        return p;
    }
    function arrayBuffer(floats) {
        var buffer = gl.createBuffer();
        gl.bindBuffer(GL.ARRAY_BUFFER, buffer);
        gl.bufferData(GL.ARRAY_BUFFER, new Float32Array(floats), GL.STATIC_DRAW);
        return buffer;
    }

    // Step 1: a triangle with a colour per corner, turned by a uniform angle
    // about its centre, which sits on the vertical centre line at 35% of the
    // height from the top. Each vertex is x, y, r, g, b (20 bytes).
    var triangle = program(
        'attribute vec2 a_position; attribute vec3 a_color;\n' +
        'uniform float u_angle; uniform vec2 u_scale; uniform vec2 u_center;\n' +
        'varying vec3 v_color;\n' +
        'void main() {\n' +
        '  float c = cos(u_angle), s = sin(u_angle);\n' +
        '  vec2 p = vec2(c * a_position.x - s * a_position.y, s * a_position.x + c * a_position.y);\n' +
        '  gl_Position = vec4(p * u_scale + u_center, 0.0, 1.0);\n' +
        '  v_color = a_color;\n' +
        '}',
        'precision mediump float; varying vec3 v_color;\n' +
        'void main() { gl_FragColor = vec4(v_color, 1.0); }');
    var triangleVertices = arrayBuffer([
        0.0, 1.0, 1.0, 0.85, 0.25,      // top: yellow
        -0.866, -0.5, 0.95, 0.25, 0.35, // left: coral
        0.866, -0.5, 1.0, 0.5, 0.1      // right: orange
    ]);
    var tri = {
        position: gl.getAttribLocation(triangle, 'a_position'),
        color: gl.getAttribLocation(triangle, 'a_color'),
        angle: gl.getUniformLocation(triangle, 'u_angle'),
        scale: gl.getUniformLocation(triangle, 'u_scale'),
        center: gl.getUniformLocation(triangle, 'u_center')
    };
    var radius = 0.3 * width; // in pixels, so the triangle keeps its shape
    gl.useProgram(triangle);
    gl.uniform2f(tri.scale, 2 * radius / width, 2 * radius / height);
    gl.uniform2f(tri.center, 0, 0.3);

    // Step 2: a 2D canvas draws a line of text. After each drawing call it
    // hands its whole bitmap (RGBA, premultiplied, top row first) to the
    // callback, which uploads it into a texture. texImage2D takes the bytes
    // and, last, the row alignment: 0 lets the runtime pick it from the width.
    var textTexture = gl.createTexture();
    gl.bindTexture(GL.TEXTURE_2D, textTexture);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.LINEAR);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MAG_FILTER, GL.LINEAR);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_S, GL.CLAMP_TO_EDGE);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_T, GL.CLAMP_TO_EDGE);

    var canvasWidth = Math.round(0.9 * width), canvasHeight = Math.round(0.14 * width);
    var canvas = new jsb.CanvasRenderingContext2D(canvasWidth, canvasHeight);
    canvas._setCanvasBufferUpdatedCallback(function (rgba) {
        gl.bindTexture(GL.TEXTURE_2D, textTexture);
        gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, canvasWidth, canvasHeight, 0,
                      GL.RGBA, GL.UNSIGNED_BYTE, rgba, 0);
    });
    // The largest bold font, up to 60% of the canvas height, that fits.
    var text = 'Hello from the canvas';
    var fontSize = Math.round(0.6 * canvasHeight);
    do {
        canvas.font = 'bold ' + fontSize + 'px sans-serif';
    } while (canvas.measureText(text).width > 0.95 * canvasWidth && --fontSize > 8);
    canvas.fillStyle = '#66ddff';
    canvas.textAlign = 'center';
    canvas.textBaseline = 'middle';
    canvas.fillText(text, canvasWidth / 2, canvasHeight / 2);

    // Step 3: a quad showing the texture pixel for pixel, centred at 75% of
    // the height. Each vertex is x, y in clip space and u, v in the texture
    // (v = 0 is the canvas's top row).
    var textured = program(
        'attribute vec2 a_position; attribute vec2 a_uv; varying vec2 v_uv;\n' +
        'void main() { gl_Position = vec4(a_position, 0.0, 1.0); v_uv = a_uv; }',
        'precision mediump float; uniform sampler2D u_texture; varying vec2 v_uv;\n' +
        'void main() { gl_FragColor = texture2D(u_texture, v_uv); }');
    var halfW = canvasWidth / width, halfH = canvasHeight / height, centerY = -0.5;
    var quadVertices = arrayBuffer([
        -halfW, centerY - halfH, 0, 1,
        halfW, centerY - halfH, 1, 1,
        -halfW, centerY + halfH, 0, 0,
        halfW, centerY + halfH, 1, 0
    ]);
    var quad = {
        position: gl.getAttribLocation(textured, 'a_position'),
        uv: gl.getAttribLocation(textured, 'a_uv'),
        texture: gl.getUniformLocation(textured, 'u_texture')
    };
    gl.useProgram(textured);
    gl.uniform1i(quad.texture, 0);
    console.log('main: WebGL ready, ' + width + 'x' + height + ', error ' + gl.getError());

    // Step 4: a Spine skeleton. Its atlas page is a texture whose pictures
    // (walker.atlas says where each sits) are painted by 2D canvases, one per
    // picture, each uploaded into its place. A middleware.Texture2D stands
    // for the texture on the native side: its index is the game's own
    // number for it, and the Spine runtime asks for its filtering and
    // wrapping through the callback (a page starts out linear and clamped,
    // which is what a DragonBones atlas, which asks nothing, gets).
    var pageTextures = {};
    function setPageParameters(texture, minFilter, magFilter, wrapS, wrapT) {
        gl.bindTexture(GL.TEXTURE_2D, texture);
        gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, minFilter);
        gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MAG_FILTER, magFilter);
        gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_S, wrapS);
        gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_T, wrapT);
    }
    function makePage(index, width, height, pictures) {
        var texture = gl.createTexture();
        pageTextures[index] = texture;
        gl.bindTexture(GL.TEXTURE_2D, texture);
        gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, width, height, 0, GL.RGBA, GL.UNSIGNED_BYTE,
                      new Uint8Array(width * height * 4), 0);
        setPageParameters(texture, GL.LINEAR, GL.LINEAR, GL.CLAMP_TO_EDGE, GL.CLAMP_TO_EDGE);
        pictures.forEach(function (picture) {
            var canvas = new jsb.CanvasRenderingContext2D(picture.width, picture.height);
            canvas._setCanvasBufferUpdatedCallback(function (rgba) {
                gl.bindTexture(GL.TEXTURE_2D, texture);
                gl.texSubImage2D(GL.TEXTURE_2D, 0, picture.x, picture.y, picture.width, picture.height,
                                 GL.RGBA, GL.UNSIGNED_BYTE, rgba, 0);
            });
            picture.paint(canvas);
        });
        var native = new middleware.Texture2D();
        native.setRealTextureIndex(index);
        native.setPixelsWide(width);
        native.setPixelsHigh(height);
        native.setTexParamCallback(function (index, minFilter, magFilter, wrapS, wrapT) {
            setPageParameters(pageTextures[index], minFilter, magFilter, wrapS, wrapT);
        });
        return native;
    }
    // A picture is painted with one-pixel lines, a row at a time: a centre
    // line and a half width for each row, stroked as one path in one colour
    // (the canvas draws lines between save and restore).
    function rows(colour, centreX, count, halfWidth) {
        return function (c) {
            c.save();
            c.strokeStyle = colour;
            c.lineWidth = 1;
            for (var y = 0; y < count; y++) {
                var half = halfWidth(y + 0.5);
                if (half <= 0) continue;
                c.moveTo(centreX - half, y + 0.5);
                c.lineTo(centreX + half, y + 0.5);
            }
            c.stroke();
            c.restore();
        };
    }
    var walkerPage = makePage(1, 256, 128, [
        { x: 0, y: 0, width: 64, height: 96, // torso: wide shoulders, narrower hips
          paint: rows('#2aa876', 32, 96, function (y) { return y < 10 ? 22 + y : 32 - y / 16; }) },
        { x: 72, y: 0, width: 64, height: 64, // head
          paint: rows('#ffd7a8', 32, 64, function (y) { return Math.sqrt(Math.max(0, 992 - (y - 32) * (y - 32))); }) },
        { x: 90, y: 18, width: 6, height: 8, paint: rows('#303040', 3, 8, function () { return 3; }) }, // eyes
        { x: 112, y: 18, width: 6, height: 8, paint: rows('#303040', 3, 8, function () { return 3; }) },
        { x: 144, y: 0, width: 24, height: 80, // arms and legs, with rounded ends
          paint: rows('#3c6ee0', 12, 80, function (y) {
              var end = Math.min(y, 80 - y);
              return end < 12 ? Math.sqrt(144 - (12 - end) * (12 - end)) : 12;
          }) }
    ]);

    // The skeleton: spine._initSkeletonRenderer reads the skeleton data file
    // and builds its atlas from the text, each page taking the texture named
    // after it. The canvas bitmap is premultiplied, so the skeleton is too.
    var walker = new spine.SpineAnimation();
    spine._initSkeletonRenderer(walker, 'spine/walker.json', files.getStringFromFile('spine/walker.atlas'),
                                { 'walker.png': walkerPage }, 1);
    walker.setOpacityModifyRGB(true);
    walker.setAnimation(0, 'walk', true);
    var steps = 0;
    walker.setEventListener(function (entry, event) {
        if (event.data.name === 'step' && ++steps === 1) console.log('main: the skeleton took its first step');
    });
    console.log('main: skeleton ready, ' + walker.getSkeleton().boneCount + ' bones, animation ' +
                walker.getCurrent().animation.name);

    // Step 4b: a DragonBones armature, a windmill whose rotor turns once in
    // eight seconds. The process-wide factory parses the skeleton file and
    // the atlas (text, with the middleware texture its regions are cut
    // from), then builds the armature with its display; the skeleton file's
    // default action starts the "turn" animation. The factory advances its
    // armatures in the middleware manager's update, and each display writes
    // into the same shared buffers, with a material list of the same layout.
    var windmillPage = makePage(2, 256, 256, [
        { x: 0, y: 0, width: 24, height: 150, // the tower, narrower at the top
          paint: rows('#8a5a3c', 12, 150, function (y) { return 5 + 7 * y / 150; }) },
        { x: 32, y: 0, width: 160, height: 20, // two blades across the hub
          paint: rows('#e8e8f0', 80, 20, function (y) { return 80 - Math.abs(y - 10) * 0.8; }) },
        { x: 32, y: 32, width: 20, height: 20, // the hub
          paint: rows('#c03040', 10, 20, function (y) { return Math.sqrt(Math.max(0, 100 - (y - 10) * (y - 10))); }) }
    ]);
    var factory = dragonBones.EngineFactory.getInstance();
    factory.parseDragonBonesData(files.getStringFromFile('dragonbones/windmill_ske.json'));
    factory.parseTextureAtlasData(files.getStringFromFile('dragonbones/windmill_tex.json'), windmillPage);
    var windmill = factory.buildArmatureDisplay('windmill');
    windmill.setOpacityModifyRGB(true);
    console.log('main: armature ready, ' + windmill.armature().getBones().length + ' bones, animation ' +
                windmill.getAnimation().getLastAnimationName());

    // Each frame the middleware manager lets every skeleton write its pose
    // into two shared GL buffers; each skeleton's material list (a
    // Uint32Array: entry count, first index, then texture index, blend
    // source, blend destination and index count per entry) says how to draw
    // them. The buffers are raw GL names, bound through the batched command
    // interface (opcode 3 is bindBuffer).
    var spineManager = middleware.MiddlewareManager.getInstance();
    var bindSpineBuffers = new Float32Array([3, GL.ARRAY_BUFFER, spineManager.getGLVBID(),
                                             3, GL.ELEMENT_ARRAY_BUFFER, spineManager.getGLIBID()]);
    var skinned = program(
        'attribute vec2 a_position; attribute vec2 a_uv; attribute vec4 a_color;\n' +
        'uniform vec2 u_scale; uniform vec2 u_offset; varying vec2 v_uv; varying vec4 v_color;\n' +
        'void main() {\n' +
        '  gl_Position = vec4(a_position * u_scale + u_offset, 0.0, 1.0);\n' +
        '  v_uv = a_uv; v_color = a_color;\n' +
        '}',
        'precision mediump float; uniform sampler2D u_texture; varying vec2 v_uv; varying vec4 v_color;\n' +
        'void main() { gl_FragColor = texture2D(u_texture, v_uv) * v_color; }');
    var sk = {
        position: gl.getAttribLocation(skinned, 'a_position'),
        uv: gl.getAttribLocation(skinned, 'a_uv'),
        color: gl.getAttribLocation(skinned, 'a_color'),
        offset: gl.getUniformLocation(skinned, 'u_offset')
    };
    // Skeleton units to clip space: 1.8 pixels per unit on a 1125-pixel-wide
    // screen, the feet at 70% of the height from the top: the Spine
    // skeleton's on the centre line, the windmill's at 75% of the width.
    var unit = 0.0016 * width;
    gl.useProgram(skinned);
    gl.uniform2f(gl.getUniformLocation(skinned, 'u_scale'), 2 * unit / width, 2 * unit / height);
    gl.uniform1i(gl.getUniformLocation(skinned, 'u_texture'), 0);

    // offsetX moves the skeleton's origin sideways, in clip space.
    function drawSkeleton(material, offsetX) {
        if (!material || material[0] === 0) return;
        gl.useProgram(skinned);
        gl.uniform2f(sk.offset, offsetX, 1 - 2 * 0.7);
        gl._flushCommands(bindSpineBuffers.length, bindSpineBuffers, 0);
        gl.enableVertexAttribArray(sk.position);
        gl.enableVertexAttribArray(sk.uv);
        gl.enableVertexAttribArray(sk.color);
        // Indices count from the first vertex of the skeleton's vertex
        // segment, the word after its last entry (0 until a frame holds more
        // vertices than 16-bit indices reach).
        var base = material[2 + 4 * material[0]] * 20;
        gl.vertexAttribPointer(sk.position, 2, GL.FLOAT, false, 20, base);
        gl.vertexAttribPointer(sk.uv, 2, GL.FLOAT, false, 20, base + 8);
        gl.vertexAttribPointer(sk.color, 4, GL.UNSIGNED_BYTE, true, 20, base + 16);
        gl.enable(GL.BLEND);
        gl.activeTexture(GL.TEXTURE0);
        var first = material[1];
        for (var k = 0; k < material[0]; k++) {
            var at = 2 + 4 * k;
            gl.bindTexture(GL.TEXTURE_2D, pageTextures[material[at]]);
            gl.blendFunc(material[at + 1], material[at + 2]);
            gl.drawElements(GL.TRIANGLES, material[at + 3], GL.UNSIGNED_SHORT, first * 2);
            first += material[at + 3];
        }
        gl.disable(GL.BLEND);
        gl.disableVertexAttribArray(sk.position);
        gl.disableVertexAttribArray(sk.uv);
        gl.disableVertexAttribArray(sk.color);
    }

    // Step 5: each frame clears, draws the triangle at the angle for this
    // moment, advances and draws the skeleton and the windmill, then the
    // text quad blended over it all (the bitmap's colours are premultiplied,
    // hence ONE for the source).
    function drawTriangle(milliseconds) {
        gl.useProgram(triangle);
        gl.uniform1f(tri.angle, milliseconds / 1000);
        gl.bindBuffer(GL.ARRAY_BUFFER, triangleVertices);
        gl.enableVertexAttribArray(tri.position);
        gl.enableVertexAttribArray(tri.color);
        gl.vertexAttribPointer(tri.position, 2, GL.FLOAT, false, 20, 0);
        gl.vertexAttribPointer(tri.color, 3, GL.FLOAT, false, 20, 8);
        gl.drawArrays(GL.TRIANGLES, 0, 3);
        gl.disableVertexAttribArray(tri.position);
        gl.disableVertexAttribArray(tri.color);
    }
    function drawText() {
        gl.useProgram(textured);
        gl.activeTexture(GL.TEXTURE0);
        gl.bindTexture(GL.TEXTURE_2D, textTexture);
        gl.bindBuffer(GL.ARRAY_BUFFER, quadVertices);
        gl.enableVertexAttribArray(quad.position);
        gl.enableVertexAttribArray(quad.uv);
        gl.vertexAttribPointer(quad.position, 2, GL.FLOAT, false, 16, 0);
        gl.vertexAttribPointer(quad.uv, 2, GL.FLOAT, false, 16, 8);
        gl.enable(GL.BLEND);
        gl.blendFunc(GL.ONE, GL.ONE_MINUS_SRC_ALPHA);
        gl.drawArrays(GL.TRIANGLE_STRIP, 0, 4);
        gl.disable(GL.BLEND);
        gl.disableVertexAttribArray(quad.position);
        gl.disableVertexAttribArray(quad.uv);
    }

    // Sound: jsb.AudioEngine plays a file of the bundle (decoded on a worker,
    // then mixed by OpenAL) and tells when it ended by itself. The chime is
    // made by sounds/make-chime.py.
    var chime = jsb.AudioEngine.play2d('sounds/chime.wav');
    console.log('main: sound sounds/chime.wav playing as id ' + chime);
    jsb.AudioEngine.setFinishCallback(chime, function (id, path) {
        console.log('main: sound ' + path + ' finished (id ' + id + ')');
    });

    var frames = 0, lastMilliseconds = 0;
    function frame(milliseconds) {
        frames++;
        // A late frame (a stall, a busy machine) advances the animations by
        // at most a thirtieth of a second, so that they never jump ahead.
        var seconds = frames === 1 ? 0 : Math.min((milliseconds - lastMilliseconds) / 1000, 1 / 30);
        lastMilliseconds = milliseconds;
        gl.viewport(0, 0, width, height);
        gl.clearColor(0.08, 0.1, 0.18, 1);
        gl.clear(GL.COLOR_BUFFER_BIT);
        drawTriangle(milliseconds);
        spineManager.update(seconds);
        drawSkeleton(walker.getMaterialData(), 0);
        drawSkeleton(windmill.getMaterialData(), 0.5);
        drawText();
        if (frames === 1) console.log('main: first tick at ' + Math.round(milliseconds) + ' ms');
        if (frames % 60 === 0) console.log('main: frame ' + frames);
        requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
})();
