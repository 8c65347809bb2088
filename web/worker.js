// The library's worker as the page ships it.
import {handlers, takeWorklet} from './library.js';
import {serve} from './protocol.js';

serve(self, handlers, takeWorklet);
