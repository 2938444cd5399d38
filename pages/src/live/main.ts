import { createApp } from 'vue';

// The bridge goes in first, so the host can answer and deliver events from the start.
import '../shared/host';
import '../shared/theme.css';
import LiveApp from './LiveApp.vue';

createApp(LiveApp).mount('#app');
